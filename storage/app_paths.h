#pragma once

#include <string>

#include "internal/base/error.h"

namespace radio {

// Everything the radio keeps lives beside its executable.
struct AppPaths {
  std::string root;      // folder of the running executable, links resolved
  std::string identity;  // root/identity: device.uid
  std::string state;     // root/state: database, settings, media, caches
};

// Finds the install root, creates `identity` and `state` (0755) and imports
// the per-user folder of older installs. Fails when the executable's path is
// unknown or a folder cannot be created.
Result<AppPaths> resolveAppPaths();
// The same from a given executable path (the entry point's, or a test's).
Result<AppPaths> resolveAppPathsFor(const std::string& exe);

// The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config), or
// empty when the environment names none.
std::string userConfigDir();

// One-time import of the per-user folder `shelfwave` that older installs
// used. Every step does nothing once its destination exists, and every
// failure is silent.
void migrateLegacyHome(const std::string& root, const std::string& identity, const std::string& state);
void copyIfMissing(const std::string& src, const std::string& dst);
void moveIfMissing(const std::string& src, const std::string& dst);

}  // namespace radio
