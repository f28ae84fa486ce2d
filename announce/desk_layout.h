#pragma once

// Where the desk panel keeps its clip and chime files:
//   <dir>/buttons/<safeID(button id)>/<checksum or "nocheck">.qvr
//   <dir>/chime/<safeID(chime id)>/<checksum or "nocheck">.qvr
// Ids and checksums come from the server; whatever they hold, every path
// made from them stays directly inside its folder.

#include <string>
#include <string_view>

namespace radio {

// A server id as one folder name: trimmed; "/", "\", NUL and the other
// control characters become "_"; an empty or all-dots result becomes "x".
std::string safeID(std::string_view id);

// "<checksum>.qvr" ("nocheck.qvr" for none), with the same replacements.
std::string clipFileName(std::string_view checksum);

// A regular file (links followed) holding at least one byte.
bool fileOK(const std::string& path);

// `path` is a direct entry of `folder` (a name that is neither empty, "."
// nor ".."): the last check before anything is removed.
bool directlyInside(const std::string& path, const std::string& folder);

}  // namespace radio
