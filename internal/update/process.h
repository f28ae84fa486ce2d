#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "internal/base/error.h"

namespace update {

using radio::Result;

// Starts program with arguments (the program path is the first element of
// its argument list) in a session of its own, in the program's folder, with
// its standard streams on /dev/null and no other descriptor of ours open.
// Nobody waits for it; the pid lets the caller stop it again.
Result<pid_t> StartDetached(const std::string& program, const std::vector<std::string>& arguments);

// A process with this id exists (a zombie child of ours counts as gone).
bool processAlive(pid_t pid);

// Stops a process that StartDetached returned, with its session's group:
// SIGTERM, then SIGKILL when it is still there after `grace`. True once gone.
bool StopProcess(pid_t pid, std::chrono::milliseconds grace);

}  // namespace update
