#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace radio {

// A setting that end-to-end tests hand to a real program through its
// environment: trust anchors made at test time, shortened waits. Only an
// executable built for the tests reads them (it links test_seams_on); the
// shipped programs, BrisvaneRadio and updater, link test_seams_off and answer
// nullopt whatever their environment holds, so nobody on a shop's computer
// can plant a key or a certificate authority this way.
std::optional<std::string> testSeam(const char* name);
// The same setting read as a decimal integer above 0; nullopt for anything else.
std::optional<int64_t> testSeamPositive(const char* name);
// Update artifacts may come from loopback and lab hosts: true only in
// executables built for the tests.
bool testHostsAllowed();

}  // namespace radio
