#pragma once

#include <memory>

#include "shell/window_shell.h"

namespace radio {

// The tray icon as an Ayatana AppIndicator on GTK's main thread. The
// indicator protocol has no click callback for the icon itself: the first
// menu item is also the target of the secondary (middle) click.
std::shared_ptr<TrayIcon> NewAppIndicatorTray();

}  // namespace radio
