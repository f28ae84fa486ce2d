#pragma once

// Helpers of the update tests: shell commands, Ed25519 keys made at test
// time, offers signed by an independent signer, and a loopback HTTPS server.

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/update/offer.h"
#include "radio_update_settings.h"

namespace update::test {

// Runs a shell command and returns its standard output; fails the test on a
// non-zero status.
inline std::string Run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "popen " << cmd;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  EXPECT_EQ(rc, 0) << cmd;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// An Ed25519 key pair made now: the private key's PEM file and the raw public key.
struct SigningKey {
  std::string pem;
  PublicKey pub;
};

inline SigningKey MakeKey(const std::string& dir, const std::string& name) {
  SigningKey k;
  k.pem = dir + "/" + name + ".pem";
  Run("openssl genpkey -algorithm ed25519 -out " + Quote(k.pem) + " 2>/dev/null");
  std::string b64 = Run("openssl pkey -in " + Quote(k.pem) + " -pubout -outform DER | tail -c 32 | base64 -w0");
  k.pub = decodeBase64(b64).value_or("");
  EXPECT_EQ(k.pub.size(), 32u);
  return k;
}

// Signs the offer fields (a JSON object) with the independent signer.
inline std::string Sign(const std::string& dir, const SigningKey& key, const std::string& fieldsJSON) {
  std::string path = dir + "/fields.json";
  EXPECT_TRUE(radio::WriteFileAtomic(path, fieldsJSON, 0644));
  return Run(std::string("/usr/bin/python3 ") + UPDATE_TESTDATA + "/sign_offer.py " +
             Quote(RADIO_OFFER_CONTEXT_LABEL) + " " + Quote(key.pem) + " " + Quote(path));
}

}  // namespace update::test
