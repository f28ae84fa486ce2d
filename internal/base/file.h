#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

#include "internal/base/error.h"

namespace radio {

// Replaces `path` with `data` so that a crash leaves either the old or the
// new file: write a sibling (`path` + suffix), flush it, rename it over the
// target, flush the folder. The sibling is removed on any failure.
Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode,
                         std::string_view suffix = ".tmp");
// The same, keeping the file it replaces as `previous` (over any older one):
// the old file is linked there, not copied, so keeping it writes no data.
// At every moment `path` holds the old or the new content; `previous` holds
// the file `path` held before the last replace that returned. When `path`
// did not exist, `previous` is left as it was; where the file system cannot
// link, it is removed.
Result<> WriteFileAtomicKeepingPrevious(const std::string& path, std::string_view data, mode_t mode,
                                        std::string_view suffix, const std::string& previous);
// Flushes a folder's entries (after a rename or a create inside it).
Result<> SyncDir(const std::string& dir);
// Asks the system to start writing the given range of an open file to disk
// without waiting for it, so that a later fsync of a large file finds most of
// it written. Only a hint: nothing is reported, and it does nothing where the
// system has no such call.
void StartWriteback(int fd, int64_t offset, int64_t length);
// This boot of the computer: a text that changes at every start of the
// system, so that a file stamped with it tells whether the system has been
// restarted (or lost its power) since. Empty when the system does not say.
std::string BootID();
// Reads a whole file. A missing file is an error with code "not_found".
Result<std::string> ReadFile(const std::string& path);
// Reads a file from start to end, handing each piece read to `piece`, so a
// large file is never held whole; gives the number of bytes read.
Result<int64_t> ReadFileInPieces(const std::string& path, const std::function<void(std::string_view)>& piece);
// The error of a failed system call on a path ("open /x: No such file or
// directory"), with code "not_found" for a missing path.
Error SysError(std::string_view op, const std::string& path, int err);
// Creates a folder and its parents with mode 0755.
Result<> MakeDirs(const std::string& dir);

}  // namespace radio
