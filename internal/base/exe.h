#pragma once

#include <string>

#include "internal/base/error.h"

namespace radio {

// The running executable's path with links resolved (the raw path when
// resolving fails); an error when the system does not tell it.
Result<std::string> currentExe();
// The folder of currentExe, or empty when its path is unknown.
std::string exeDir();
// True when folder/name exists and is not a folder.
bool dirHasFile(const std::string& folder, const std::string& name);

}  // namespace radio
