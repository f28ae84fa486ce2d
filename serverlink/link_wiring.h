#pragma once

// What the session's parts borrow of the session: the references it was
// built with, the hooks the program installs, its transport, options and
// seams. Filled at construction and by the Set* calls, all before the
// session runs; read-only afterwards, so it has no lock. Owned by RadioSync,
// which outlives every part and task that reads it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/base/context.h"
#include "internal/base/time.h"
#include "serverlink/link_tuning.h"
#include "serverlink/server_push.h"
#include "storage/radiolog.h"

namespace update {
class SelfUpdate;
}

namespace radio {

class Catalog;
class ProgramHub;
class RadioDB;
class Player;
class relayNet;

// What the session needs of the network branding (kept by the shell).
class brandingLink {
public:
  virtual ~brandingLink() = default;
  // A "desktopBranding" payload accepted by the data push.
  virtual void Apply(const Context& ctx, std::string_view payload) = 0;
};

// What the session needs of the desk panel (kept by the announcements).
class deskLink {
public:
  virtual ~deskLink() = default;
  // A "deskAppUI" message as received.
  virtual void Apply(const Context& ctx, std::string_view message) = 0;
  // Switches desk requests off until the next desk-panel message.
  virtual void ClearDeskRequests() = 0;
  // Whether the last desk-panel message enabled desk requests.
  virtual bool DeskRequests() { return false; }
  // The panel's keys of a "playerStatus": "buttons" (the enabled ones,
  // each {id, label, ready, group, imageUrl, imageChecksum}), "calls",
  // "callForms", "lists" and "voice".
  virtual nlohmann::json StatusKeys() { return nlohmann::json::object(); }
};

// Construction settings beyond the session's references; the program
// passes none and gets the built-in ones.
struct linkOptions {
  // The relay transport; null gives sharedRelayNet().
  std::shared_ptr<relayNet> net;
  // The program folder (server.url, devel_device.mark); "" for none.
  std::string programDir;
  // The built-in default endpoint; "" gives the build setting.
  std::string defaultEndpoint;
  // Keys that sign server pushes; empty gives the built-in ones.
  pushKeys keys;
  // Clocks, periods and waits; the built-in ones when left alone.
  linkTuning tuning;
};

struct sessionWiring {
  std::string uid;
  std::shared_ptr<Catalog> catalog;
  std::shared_ptr<ProgramHub> hub;
  std::shared_ptr<RadioDB> rdb;
  std::shared_ptr<brandingLink> branding;
  // Receives every update offer ("appUpdateDeskApp").
  std::shared_ptr<update::SelfUpdate> upd;
  std::shared_ptr<deskLink> desk;
  RadioLog trace;
  std::shared_ptr<Player> player;
  std::function<nlohmann::json()> statusFn;
  std::function<void()> onProgram;
  std::function<nlohmann::json(const nlohmann::json&)> remoteFn;
  // The relay transport every dial and download goes through.
  std::shared_ptr<relayNet> net;
  linkOptions options;
  // When the session was made; the steady one is the uptime's base.
  Time startedAt;
  Context::Clock::time_point startedSteady;

  const linkTuning& tuning() const { return options.tuning; }
  linkTuning& tuning() { return options.tuning; }
  Time now() const { return options.tuning.now(); }
  Context::Clock::time_point steadyNow() const { return options.tuning.steadyNow(); }
};

}  // namespace radio
