#include "platform/linux/single_instance.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/core.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace radio {
namespace {

constexpr size_t kMaxName = sizeof(sockaddr_un{}.sun_path) - 1;

uint64_t fnv1a(std::string_view s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

Result<std::pair<sockaddr_un, socklen_t>> addressFor(std::string_view id) {
  if (id.find('\0') != std::string_view::npos) {
    return FailCode(radio::ErrorCode::Invalid, "instance id holds a NUL character");
  }
  std::string name = instanceSocketName(id, ::getuid());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path[0] stays NUL: the abstract namespace.
  std::memcpy(addr.sun_path + 1, name.data(), name.size());
  auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return std::pair{addr, len};
}

class socketGuard : public InstanceGuard {
public:
  socketGuard(int listenFd, int stopFd, std::shared_ptr<ShowQueue> shows)
      : listen_(listenFd), stop_(stopFd), shows_(std::move(shows)) {
    thread_ = std::thread([this] { watch(); });
  }
  ~socketGuard() override {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
    ::close(listen_);
    ::close(stop_);
    shows_->Close();
  }

private:
  void watch() {
    for (;;) {
      pollfd fds[2] = {{stop_, POLLIN, 0}, {listen_, POLLIN, 0}};
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) {
        int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0) {
          // Any connection is a show request: a later launch has nothing
          // else to say.
          ::close(c);
          shows_->Signal();
        }
      }
    }
  }

  int listen_;
  int stop_;
  std::shared_ptr<ShowQueue> shows_;
  std::thread thread_;
};

class socketBackend : public InstanceBackend {
public:
  Result<std::unique_ptr<InstanceGuard>> Acquire(std::string_view id, std::shared_ptr<ShowQueue> shows) override {
    auto addr = addressFor(id);
    if (!addr) return Fail(addr.error());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return Failf("lock socket: {}", std::strerror(errno));
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr->first), addr->second) != 0) {
      int e = errno;
      ::close(fd);
      if (e == EADDRINUSE) return FailCode(radio::ErrorCode::Exists, "lock {} is held", id);
      return Failf("lock bind: {}", std::strerror(e));
    }
    if (::listen(fd, 8) != 0) {
      int e = errno;
      ::close(fd);
      return Failf("lock listen: {}", std::strerror(e));
    }
    int stop = ::eventfd(0, EFD_CLOEXEC);
    if (stop < 0) {
      int e = errno;
      ::close(fd);
      return Failf("lock eventfd: {}", std::strerror(e));
    }
    return std::make_unique<socketGuard>(fd, stop, std::move(shows));
  }

  void SignalShow(std::string_view id) override {
    auto addr = addressFor(id);
    if (!addr) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr->first), addr->second) == 0) {
      // The holder may close its end before reading: no SIGPIPE for that.
      (void)!::send(fd, "show\n", 5, MSG_NOSIGNAL);
    }
    ::close(fd);
  }
};

}  // namespace

std::string instanceSocketName(std::string_view id, unsigned uid) {
  std::string name = fmt::format("brisvane-radio/{}/{}", uid, id);
  if (name.size() > kMaxName) name = fmt::format("brisvane-radio/{}/#{:016x}", uid, fnv1a(id));
  return name;
}

std::shared_ptr<InstanceBackend> NewSocketInstanceBackend() { return std::make_shared<socketBackend>(); }

}  // namespace radio
