#include "announce/usb_log.h"

#include <string>

#include "storage/log_file.h"

namespace radio {

void usbLogLine(std::string_view message, const WallClock& clock) {
  try {
    std::string line = FormatRFC3339(clock());
    line += ' ';
    line += message;
    line += '\n';
    appendLogFile("usb.log", line);
  } catch (...) {
    // The diagnostic log never stops its caller.
  }
}

}  // namespace radio
