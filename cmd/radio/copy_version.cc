// The version of a copy of the program built to differ from the build's own
// only in the version it reports (the update tests install it as the next
// release). Linked in place of storage/app_version.cc.
#include "storage/bootlog.h"

namespace radio {

const std::string_view appVersion = RADIO_COPY_VERSION;

}  // namespace radio
