#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace radio {

// A setting that end-to-end tests hand to a real program through its
// environment: trust anchors made at test time, shortened waits. Only a
// test build (RADIO_TEST_SEAMS) reads them; a production build answers
// nullopt whatever its environment holds, so nobody on a shop's computer
// can plant a key or a certificate authority this way.
std::optional<std::string> testSeam(const char* name);
// The same setting read as a decimal integer above 0; nullopt for anything else.
std::optional<int64_t> testSeamPositive(const char* name);

}  // namespace radio
