#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"
#include "serverlink/endpoint.h"
#include "serverlink/server_push.h"
#include "serverlink/server_state.h"

namespace radio {

class RadioDB;

// Chooses the WebSocket endpoint the session dials and runs the trials that
// move a player between servers without stranding it: a signed push and a
// typed device URL are each on probation until the player registers there;
// a confirmed relay that stays unreachable gets a direct trial, a fallback
// and relay tries.
//
// Passive: it starts no task and owns no timer. The session calls the
// transitions with its clock and asks how long each running clock has left.
// Every method may be called from any thread; one lock serialises them. The
// lock is taken before the database's (saves happen under it) and is held
// across the selector's own small-file writes.
//
// Clock: all times come from the caller. A clock that went back past the
// start of a running trial or wait ends it at once, so a backwards jump can
// shorten a trial but never stretch it.
class serverSelector {
public:
  static constexpr Duration kProbation = minutes(5);
  static constexpr Duration kRetry = hours(6);
  static constexpr Duration kRelayDead = minutes(30);
  static constexpr Duration kDirectTrial = minutes(5);
  static constexpr Duration kRelayRetry = minutes(30);
  static constexpr Duration kRelayTry = minutes(5);

  struct Options {
    std::string uid;
    std::string root;                // program folder: server.url, devel_device.mark
    std::shared_ptr<RadioDB> rdb;    // may be null: no database copy, no server-push.json
    pushKeys keys;
    std::string directURL = std::string(defaultEndpoint());
    // The relay origin of a URL ("" when it is not a relay); empty gives the
    // process's relay transport.
    std::function<std::string(std::string_view)> relayOrigin;
  };
  // Loads the stored state with `now`.
  serverSelector(Options opts, const Time& now);

  const std::string& directURL() const { return directURL_; }

  endpointReport current();

  // Offers the push of a stored configuration payload. True when it was
  // accepted and is now on trial; false when there is none or it is the one
  // already in force. Errors: "fields", "keyId", "signature", "seq", "url",
  // "lab override".
  Result<bool> offerPush(std::string_view payload, const Time& now);
  bool confirm(std::string_view url, const Time& now);
  bool expire(const Time& now);

  struct deviceAnswer {
    std::string result;  // "locked", "invalid", "error", "testing", "cleared"
    bool changed = false;
  };
  deviceAnswer setDeviceURL(std::string_view input, const Time& now);
  // Saves the device URL on trial once the player registered there. A failed
  // write is returned and the trial goes on until it expires.
  Result<bool> confirmDevice(std::string_view url, const Time& now);
  bool expireDevice(const Time& now);
  bool dropDevice(std::string_view url);

  void dialStarted(std::string_view url, const Time& now);
  // `real`: a registration with player and store ids that the server did not
  // answer from a relay cache.
  bool registered(std::string_view url, bool real, const Time& now);
  bool startDirectTrial(const Time& now);
  bool endDirectTrial(const Time& now);
  bool startRelayTry(const Time& now);
  bool endRelayTry(const Time& now);

  // Time left on a running clock; none when it does not run. Overdue is 0.
  std::optional<Duration> probationLeft(const Time& now);
  std::optional<Duration> deadLeft(const Time& now);
  std::optional<Duration> directTrialLeft(const Time& now);
  std::optional<Duration> relayRetryLeft(const Time& now);
  std::optional<Duration> relayTryLeft(const Time& now);

  // The persisted state (for status and tests).
  serverState stored();

  // Cleans a stored copy: pushes that no longer verify, exceed LastSeq or
  // carry an unfit URL are dropped; a future trial start becomes now.
  serverState sanitize(serverState st, const Time& now) const;

private:
  void load(const Time& now);
  void saveLocked();
  endpointReport currentLocked();
  bool labLocked() const;
  std::string watchedRelayLocked();
  bool relayTryAllowedLocked();
  bool fallbackLocked() const { return st_.fallbackLocked(); }
  std::string deviceFile() const { return root_ + "/server.url"; }

  const std::string uid_;
  const std::string root_;
  const std::shared_ptr<RadioDB> rdb_;
  const std::string dir_;
  const pushKeys keys_;
  const std::string directURL_;
  const std::function<std::string(std::string_view)> relayOrigin_;

  std::mutex mu_;
  serverState st_;
  Time failingSince_;
  Time directSince_;
  Time heldFailing_;
  Time relayRetrySince_;
  Time relayTrySince_;
  std::string deviceTrial_;
  Time deviceSince_;
  bool reverted_ = false;
};

// File checks before a device URL is tried: the file can be replaced, the
// folder takes a new file.
Result<> replaceable(const std::string& path);
Result<> dirWritable(const std::string& folder);

}  // namespace radio
