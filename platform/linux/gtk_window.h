#pragma once

#include <memory>

#include "shell/window_shell.h"

namespace radio {

// The window as GTK 3 with a WebKitGTK view. The page is served from the
// program through the "radio" scheme (radio://app/...); every navigation
// elsewhere is refused. The page reaches the program through
// `window.radio` (see page_runtime.js).
std::shared_ptr<WindowShell> NewGtkWindowShell();

}  // namespace radio
