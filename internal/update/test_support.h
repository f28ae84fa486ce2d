#pragma once

// Helpers of the update tests: shell commands, Ed25519 keys made at test
// time, offers signed by an independent signer, and a loopback HTTPS server.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/update/offer.h"
#include "internal/update/process.h"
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

// A loopback HTTPS server with a certificate authority made at test time
// (see testdata/https_server.py for its routes). Files put in Dir() are
// served under /blob/<name>.
class ReleaseServer {
public:
  explicit ReleaseServer(const std::string& dir) : dir_(dir) {
    Run("cd " + Quote(dir) +
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem"
        " -days 1 -subj /CN=test-ca 2>/dev/null"
        " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout srv.key -out srv.csr"
        " -subj /CN=localhost 2>/dev/null"
        " && printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > san.ext"
        " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem -days 1"
        " -extfile san.ext 2>/dev/null");
    auto pid = StartDetached("/usr/bin/python3", {std::string(UPDATE_TESTDATA) + "/https_server.py", dir + "/srv.pem",
                                                  dir + "/srv.key", dir + "/port", dir + "/requests.log"});
    EXPECT_TRUE(pid);
    pid_ = pid.value_or(0);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         std::chrono::steady_clock::now() < until;) {
      auto port = radio::ReadFile(dir + "/port");
      if (port && !port->empty()) {
        port_ = *port;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(port_.empty()) << "the release server did not start";
  }
  ~ReleaseServer() { StopProcess(pid_, std::chrono::seconds(2)); }

  std::string URL(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "https://" + host + ":" + port_ + path;
  }
  std::string CAFile() const { return dir_ + "/ca.pem"; }
  const std::string& Dir() const { return dir_; }
  std::string Requests() const { return radio::ReadFile(dir_ + "/requests.log").value_or(""); }

private:
  std::string dir_;
  pid_t pid_ = 0;
  std::string port_;
};

}  // namespace update::test
