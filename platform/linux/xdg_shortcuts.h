#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/window_shell.h"

namespace radio {

// Shortcuts as XDG desktop entries: session start-up in
// $XDG_CONFIG_HOME/autostart, the program menu in $XDG_DATA_HOME/applications
// (each with its usual fallback under $HOME).
std::shared_ptr<ShortcutStore> NewXDGShortcutStore();

// The Exec= value that starts `exe` with no arguments, and the program an
// Exec= value starts (empty when it names none).
std::string desktopExec(std::string_view exe);
std::string desktopExecTarget(std::string_view exec);

}  // namespace radio
