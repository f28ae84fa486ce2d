#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "internal/base/error.h"

namespace radio {

// A server URL that the central server pushes inside the configuration
// payload (policy.server), signed for one device.
struct serverPush {
  std::string URL;
  int64_t Seq = 0;
  std::string KeyID;
  std::string Sig;
  friend bool operator==(const serverPush&, const serverPush&) = default;
};

// Verification keys of pushes by key id. Keys are shared read-only between
// threads, which OpenSSL allows for verification.
using pushKeys = std::map<std::string, std::shared_ptr<EVP_PKEY>>;

// The first 16 characters of the lower-case hexadecimal SHA-256 of a key's
// DER SubjectPublicKeyInfo.
std::string pushKeyID(std::string_view der);

// Reads PEM public keys into a key set. Errors: "panel push key: no PEM
// block", "panel push key: not ECDSA".
Result<pushKeys> parsePushKeys(const std::vector<std::string>& pems);
// parsePushKeys for the built-in keys: a bad built-in key stops the program,
// since the radio could never accept a push again.
pushKeys mustPushKeys(const std::vector<std::string>& pems);

// The built-in push keys, read once; the selector of the session gets them.
const pushKeys& panelPushKeys();

// The context label in front of every signed text: 18 bytes ending with "|".
std::string_view pushLabel();

// The bytes the server signs: label, device UID, "|", URL, "|", Seq.
std::string pushSignedText(std::string_view uid, const serverPush& push);

// Reads policy.server from a configuration payload. A payload that does not
// read, or carries no push or a null one, is no push and no error (present
// false); a push that is malformed is the error "fields".
struct parsedPush {
  serverPush push;
  bool present = false;
};
Result<parsedPush> parseServerPush(std::string_view payload);

// Checks the push's signature for this device. Errors: "keyId" (no such key),
// "signature" (bad Base64 or signature).
Result<> verifyServerPush(const pushKeys& keys, std::string_view uid, const serverPush& push);

}  // namespace radio
