#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "serverlink/server_push.h"

namespace radio {

// What the server selector keeps across restarts, stored twice with the
// same bytes (the server_push row of the database and server-push.json).
struct serverState {
  std::string UID;
  int64_t LastSeq = 0;  // highest push ever accepted; lower ones are refused
  std::optional<serverPush> Confirmed;
  std::optional<serverPush> Trial;
  Time TrialSince;  // zero when unset
  int64_t RevertedSeq = 0;
  Time RevertedAt;
  // The confirmed push whose relay is in fallback; counts only while it
  // equals the confirmed push's Seq.
  int64_t FallbackSeq = 0;
  int64_t FallbackGen = 0;  // every entry into and exit from fallback

  // The last accepted push is the one whose trial was reverted.
  bool revertedLast() const { return RevertedSeq != 0 && RevertedSeq == LastSeq; }
  bool fallbackLocked() const { return FallbackSeq != 0 && Confirmed && FallbackSeq == Confirmed->Seq; }
  // Orders two stored copies: LastSeq, confirmed Seq, FallbackGen, fallback.
  std::array<int64_t, 4> rank() const;

  friend bool operator==(const serverState&, const serverState&) = default;
};

// The stored JSON: keys in field order, empty members left out, times in
// local time.
std::string encodeServerState(const serverState& st);
// Reads a stored copy; anything that is not such a document is an error.
Result<serverState> decodeServerState(std::string_view text);

}  // namespace radio
