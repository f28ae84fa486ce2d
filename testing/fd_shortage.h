#pragma once

// A process that has run out of file descriptors ("Too many open files"),
// for as long as the object lives: every open, opendir or socket call of
// the process fails with EMFILE meanwhile. The limit and the descriptors
// are given back when it goes.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace radio::testing {

class DescriptorShortage {
public:
  DescriptorShortage() {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    // A low limit keeps the filling quick whatever the system allows.
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~DescriptorShortage() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }
  DescriptorShortage(const DescriptorShortage&) = delete;
  DescriptorShortage& operator=(const DescriptorShortage&) = delete;

private:
  rlimit old_{};
  std::vector<int> held_;
};

}  // namespace radio::testing
