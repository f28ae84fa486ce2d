#pragma once

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace radio {

// The device UID: 7 or 8 ASCII letters or digits, kept wrapped in
// identity/device.uid. Generated UIDs have 8 characters of A-Z and 0-9.

// Reads the UID, or mints and stores one when device.uid does not exist.
// With `allowOverride`, a non-blank QVRADIO_DEVICE_UID replaces it. Any other
// failure to read the file, a file that does not open with the program key
// ("failed to read device.uid: ...") or holds no valid UID ("device.uid
// inválido") is returned and the file is left as it is: a new identity would
// cut the radio off from its store.
Result<std::string> loadOrCreateUID(const std::string& identityDir, bool allowOverride);
Result<std::string> generateUID();
// The platform's invalid-argument error unless the text is a valid UID.
Result<> validateUID(std::string_view uid);

}  // namespace radio
