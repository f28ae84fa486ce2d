#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/instance.h"

namespace radio {

// The instance lock as a Unix socket in the abstract namespace, named from
// the user's numeric id and the instance id: the bind is the lock, the
// listener carries show requests, and the kernel frees the name when the
// holder dies. Nothing touches the file system.
std::shared_ptr<InstanceBackend> NewSocketInstanceBackend();

// The abstract socket name (without its leading NUL) for `id` and user `uid`.
// Ids too long for a socket name are replaced by a digest of themselves.
std::string instanceSocketName(std::string_view id, unsigned uid);

}  // namespace radio
