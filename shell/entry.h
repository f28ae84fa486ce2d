#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace radio {

// The program's entry: boot log, single instance, folders and the
// application, then the window until the radio quits. Answers the exit
// status: 0 after a normal quit or when another copy runs, non-zero when
// the application could not be built.
int runMain(const std::vector<std::string>& args, Platform platform, WindowOptions window);

// The window as the radio shows it: title with the version, sizes, frame,
// background, icon; the page and the callbacks are the caller's.
WindowOptions defaultWindowOptions(std::string_view iconPNG);

}  // namespace radio
