#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace update {

using radio::Result;

// The speech-engine bundle offered beside the program.
struct PiperBundle {
  std::string URL;
  std::string SHA256;
  int64_t Size = 0;
};

struct OfferSignature {
  int64_t V = 0;
  std::string Kid;
  std::string Sig;  // standard Base64
};

// An update offer ("appUpdateDeskApp"), trimmed and lower-cased as parsed.
struct Offer {
  bool Available = false;
  std::string Version;
  int64_t ReleaseSequence = 0;
  std::string PackageKind;
  std::string OS;
  std::string Arch;
  std::string ArtifactURL;
  int64_t ArtifactSize = 0;
  std::string ArtifactSHA256;
  std::string UpdaterURL;
  int64_t UpdaterSize = 0;
  std::string UpdaterSHA256;
  std::string ReleaseID;
  PiperBundle Piper;
  std::string Channel;
  std::optional<OfferSignature> Signature;
};

// An Ed25519 public key: 32 raw bytes.
using PublicKey = std::string;

// The running program as offers are judged against it.
struct Runtime {
  std::string Version;
  std::string OS;
  std::string Arch;
  std::string PackageKind;
  int64_t HighestAccepted = 0;
  std::string Channel;
  // The active relay origin (host:port), empty when the server is direct.
  std::string Relay;
  // The session reaches the server over wss with a certificate checked
  // against the system's authorities. Only such a link may bring an
  // unsigned offer: over anything else an unsigned offer could come from
  // whoever sits on the path and would run the updater it names.
  bool VerifiedLink = false;
  std::vector<PublicKey> Keys;
};

struct URLPolicy {
  std::string Relay;
  bool Signed = false;
  bool VerifiedLink = false;

  // The host rule, with the exception of the active relay for signed offers.
  Result<> Validate(std::string_view url) const;
};

// Empty when accepted; otherwise one of the reasons below.
using RejectReason = std::string;

// This build's platform as offers name it.
extern const char* const kOS;
extern const char* const kArch;
// The package kind of the Linux build: a plain executable file.
extern const char* const PackageKind;
// The program's and the updater's file names in an install.
extern const char* const kProgramName;
extern const char* const kUpdaterName;

Result<Offer> ParseOffer(std::string_view message);
std::string OfferSigningBytes(const Offer& o);
std::string OfferKID(const PublicKey& key);
bool VerifyOffer(const std::vector<PublicKey>& keys, const Offer& o);
std::vector<PublicKey> OfferKeys();
// Decodes standard Base64 keys of exactly 32 bytes, skipping any other entry.
std::vector<PublicKey> DecodeKeys(const std::vector<std::string>& base64Keys);
Runtime DefaultRuntime(const std::string& version, int64_t highestAccepted);
URLPolicy OfferPolicy(const Runtime& rt, const Offer& o);
RejectReason Accept(const URLPolicy& policy, const Offer& o, const Runtime& rt);
bool targetMatch(const Offer& o, const Runtime& rt);
Result<> ValidateArtifactURL(std::string_view url);
std::string relayHost(std::string_view host);
int CompareSemver(std::string_view a, std::string_view b);
struct Semver {
  int64_t Major = 0, Minor = 0, Patch = 0;
};
Semver parseSemver(std::string_view v);
// A version text that names a release: one to three dot-separated decimal
// numbers, optionally followed by "-..." or "+...".
bool validSemver(std::string_view v);
bool validSHA256(std::string_view h);

// Standard Base64 with padding; nullopt on anything else.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace update
