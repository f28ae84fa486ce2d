#include "announce/usb_log.h"

#include <string>

#include "storage/log_file.h"

namespace radio {

void usbLogLine(std::string_view message, const WallClock& clock) {
  try {
    static RepeatFilter* filter = new RepeatFilter();  // never destroyed: usable during exit
    auto admitted = admitLogLine(*filter, "usb.log", message);
    if (!admitted) return;
    std::string line = FormatRFC3339(clock());
    line += ' ';
    line += *admitted;
    line += '\n';
    appendLogFile("usb.log", line);
  } catch (...) {
    // The diagnostic log never stops its caller.
  }
}

}  // namespace radio
