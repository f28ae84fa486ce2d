#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "shell/window_shell.h"

namespace radio {

// What the upkeep does with one entry.
enum class AutostartAction { ok, update, create };

// "ok" when the entry exists and starts `exe`, "update" when it starts
// something else, "create" when it is missing.
AutostartAction decideAutostart(bool exists, std::string_view target, std::string_view exe);
std::string_view actionName(AutostartAction a);

// Both trimmed and lexically cleaned, links resolved where they can be, and
// compared exactly: Linux file names are case-sensitive. Empty never matches.
bool samePath(std::string_view a, std::string_view b);

// Makes the entry `name` in `folder` start `exe`, writing it only when it is
// missing or starts something else.
Result<> syncShortcut(ShortcutStore& store, const std::string& folder, const std::string& name,
                      const std::string& exe);
Result<> syncUserAutostart(ShortcutStore& store, const std::string& exe);
Result<> syncUserStartMenu(ShortcutStore& store, const std::string& exe);

// QVRADIO_NO_AUTOSTART with any value, or a development marker beside the
// executable in `exeFolder`.
bool skipAutostart(const std::string& exeFolder);

// Once per start: the session start entry and the program menu entry point
// at the running executable. Problems go to the process log only.
void ensureUserAutostart(ShortcutStore& store);

}  // namespace radio
