// The version of the program as the build setting RADIO_APP_VERSION gives
// it. Nothing else lives in this file: an executable that links its own
// definition of appVersion leaves this one out of the link.
#include "storage/bootlog.h"

namespace radio {

const std::string_view appVersion = RADIO_APP_VERSION;

}  // namespace radio
