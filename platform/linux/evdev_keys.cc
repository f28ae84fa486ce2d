#include "platform/linux/evdev_keys.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>
#include <libevdev/libevdev.h>

#include "internal/base/log.h"

namespace radio {

namespace {

constexpr uint16_t kVKBack = 0x08, kVKTab = 0x09, kVKReturn = 0x0D, kVKEscape = 0x1B, kVKSpace = 0x20;
constexpr uint16_t kVKNumpad0 = 0x60, kVKMultiply = 0x6A, kVKAdd = 0x6B, kVKSubtract = 0x6D, kVKDecimal = 0x6E,
                   kVKDivide = 0x6F, kVKF1 = 0x70, kVKF13 = 0x7C;

char printable(uint16_t vk) { return vk >= 32 && vk <= 126 ? static_cast<char>(vk) : '?'; }

}  // namespace

uint16_t vkFromEvdev(uint16_t code) {
  static const char* const rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static const uint16_t rowStart[] = {KEY_Q, KEY_A, KEY_Z};
  for (int r = 0; r < 3; ++r) {
    size_t n = std::strlen(rows[r]);
    if (code >= rowStart[r] && code < rowStart[r] + n) return static_cast<uint16_t>(rows[r][code - rowStart[r]]);
  }
  if (code >= KEY_1 && code <= KEY_9) return static_cast<uint16_t>('1' + (code - KEY_1));
  if (code >= KEY_F1 && code <= KEY_F10) return static_cast<uint16_t>(kVKF1 + (code - KEY_F1));
  if (code >= KEY_F13 && code <= KEY_F24) return static_cast<uint16_t>(kVKF13 + (code - KEY_F13));
  switch (code) {
    case KEY_0: return '0';
    case KEY_ENTER:
    case KEY_KPENTER: return kVKReturn;
    case KEY_SPACE: return kVKSpace;
    case KEY_ESC: return kVKEscape;
    case KEY_TAB: return kVKTab;
    case KEY_BACKSPACE: return kVKBack;
    case KEY_F11: return kVKF1 + 10;
    case KEY_F12: return kVKF1 + 11;
    case KEY_KP0: return kVKNumpad0;
    case KEY_KP1: return kVKNumpad0 + 1;
    case KEY_KP2: return kVKNumpad0 + 2;
    case KEY_KP3: return kVKNumpad0 + 3;
    case KEY_KP4: return kVKNumpad0 + 4;
    case KEY_KP5: return kVKNumpad0 + 5;
    case KEY_KP6: return kVKNumpad0 + 6;
    case KEY_KP7: return kVKNumpad0 + 7;
    case KEY_KP8: return kVKNumpad0 + 8;
    case KEY_KP9: return kVKNumpad0 + 9;
    case KEY_KPASTERISK: return kVKMultiply;
    case KEY_KPPLUS: return kVKAdd;
    case KEY_KPMINUS: return kVKSubtract;
    case KEY_KPDOT: return kVKDecimal;
    case KEY_KPSLASH: return kVKDivide;
    default: return 0;
  }
}

EvdevKeySource::EvdevKeySource(std::function<void(const std::string&)> log, std::string dir)
    : log_(std::move(log)), dir_(std::move(dir)) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) wakeErr_ = errno;
}

EvdevKeySource::~EvdevKeySource() {
  Stop();
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [fd, d] : devices_) ::close(fd);
  devices_.clear();
  if (wake_ >= 0) ::close(wake_);
}

void EvdevKeySource::Start(KeyHook onKey, DeviceFilter wants) {
  std::lock_guard<std::mutex> life(lifeMu_);
  if (thread_.joinable()) return;
  onKey_ = std::move(onKey);
  wants_ = std::move(wants);
  if (wake_ < 0) {
    fail("wake descriptor: " + std::string(std::strerror(wakeErr_)));
    return;
  }
  inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  bool watching = inotify_ >= 0 && ::inotify_add_watch(inotify_, dir_.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) >= 0;
  if (!watching) log(fmt::format("hot-plug watch fail path={}: {}", dir_, std::strerror(errno)));
  std::string listErr = scan();
  // Neither the devices there now nor those that come later can be read:
  // the buttons cannot work until the next start.
  if (!watching && !listErr.empty()) {
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
    fail(listErr);
    return;
  }
  log("listening on " + dir_);
  thread_ = std::jthread([this](std::stop_token stop) {
    if (auto err = loop(stop); !err.empty()) fail(err);
  });
}

void EvdevKeySource::fail(const std::string& err) {
  log("listener fail: " + err);
  LogPlain("hid: " + err);
}

void EvdevKeySource::Stop() {
  // Every caller returns only once the thread has ended; the descriptors it
  // polls close after that, never under it.
  std::lock_guard<std::mutex> life(lifeMu_);
  if (thread_.joinable()) {
    thread_.request_stop();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) ::close(inotify_);
  inotify_ = -1;
}

void EvdevKeySource::AddDevice(int fd, uint16_t vid, uint16_t pid, const std::string& path) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  {
    std::lock_guard<std::mutex> lock(mu_);
    devices_[fd] = device{.fd = fd, .vid = vid, .pid = pid, .path = path};
  }
  uint64_t one = 1;  // the loop polls the new descriptor from its next turn
  [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
}

std::string EvdevKeySource::scan() {
  std::vector<std::string> nodes;
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::strncmp(e->d_name, "event", 5) == 0) nodes.push_back(dir_ + "/" + e->d_name);
    }
    ::closedir(d);
  } else {
    std::string err = fmt::format("device list fail path={}: {}", dir_, std::strerror(errno));
    log(err);
    return err;
  }
  std::sort(nodes.begin(), nodes.end());
  log(fmt::format("device list count={}", nodes.size()));
  int index = 0;
  for (const auto& path : nodes) {
    if (openDevice(path, index)) ++index;
  }
  return {};
}

bool EvdevKeySource::openDevice(const std::string& path, int index) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [fd, d] : devices_) {
      if (d.path == path) return false;
    }
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    log(fmt::format("device open fail path={}: {}", path, std::strerror(errno)));
    return false;
  }
  libevdev* dev = nullptr;
  if (libevdev_new_from_fd(fd, &dev) < 0) {
    ::close(fd);
    log(fmt::format("device open fail path={}: not an input device", path));
    return false;
  }
  // Only devices with at least one key the triggers can name: not mice,
  // not power buttons.
  bool keys = false;
  for (unsigned code = 1; code < KEY_MAX && !keys; ++code) {
    keys = libevdev_has_event_code(dev, EV_KEY, code) && vkFromEvdev(static_cast<uint16_t>(code)) != 0;
  }
  const uint16_t vid = static_cast<uint16_t>(libevdev_get_id_vendor(dev));
  const uint16_t pid = static_cast<uint16_t>(libevdev_get_id_product(dev));
  libevdev_free(dev);
  if (!keys) {
    ::close(fd);
    return false;
  }
  log(fmt::format("keyboard[{}] handle={} vid={:04X} pid={:04X} path={}", index, fd, vid, pid, path));
  std::lock_guard<std::mutex> lock(mu_);
  devices_[fd] = device{.fd = fd, .vid = vid, .pid = pid, .path = path};
  return true;
}

void EvdevKeySource::dropDevice(int fd, const char* why) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = devices_.find(fd);
  if (it == devices_.end()) return;
  log(fmt::format("device gone path={} ({})", it->second.path, why));
  ::close(fd);
  devices_.erase(it);
}

void EvdevKeySource::readDevice(device& d) {
  char buf[sizeof(input_event) * 64];
  for (;;) {
    ssize_t n = ::read(d.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n <= 0) {
      dropDevice(d.fd, n == 0 ? "closed" : std::strerror(errno));
      return;
    }
    d.pending.append(buf, static_cast<size_t>(n));
    size_t off = 0;
    while (d.pending.size() - off >= sizeof(input_event)) {
      input_event ev;
      std::memcpy(&ev, d.pending.data() + off, sizeof ev);
      off += sizeof ev;
      if (ev.type != EV_KEY) continue;
      const uint16_t vk = vkFromEvdev(ev.code);
      // Value 2 is the autorepeat of a held key: a press like any other,
      // which the debounce then filters.
      const bool down = ev.value != 0;
      if (wants_ && wants_(d.vid, d.pid)) {
        log(fmt::format("raw key {} vid={:04X} pid={:04X} vkey={}/{} make={} path={}", down ? "down" : "up", d.vid,
                        d.pid, vk, printable(vk), ev.code, d.path));
      }
      if (vk != 0 && onKey_) onKey_(d.vid, d.pid, vk, down);
    }
    d.pending.erase(0, off);
  }
}

std::string EvdevKeySource::loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::vector<pollfd> fds;
    fds.push_back({wake_, POLLIN, 0});
    if (inotify_ >= 0) fds.push_back({inotify_, POLLIN, 0});
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& [fd, d] : devices_) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return fmt::format("poll: {}", std::strerror(errno));
    }
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == wake_) {
        uint64_t v;
        [[maybe_unused]] ssize_t n = ::read(wake_, &v, sizeof v);
        continue;
      }
      if (p.fd == inotify_) {
        alignas(inotify_event) char buf[4096];
        ssize_t n = ::read(inotify_, buf, sizeof buf);
        for (ssize_t off = 0; n > 0 && off < n;) {
          auto* e = reinterpret_cast<inotify_event*>(buf + off);
          off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          if (e->len > 0 && std::strncmp(e->name, "event", 5) == 0) {
            std::string path = dir_ + "/" + e->name;
            // A new node may become readable only once its permissions are
            // set, hence the retry on a change of attributes.
            openDevice(path, -1);
          }
        }
        continue;
      }
      device copy;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = devices_.find(p.fd);
        if (it == devices_.end()) continue;
        copy = it->second;
      }
      readDevice(copy);
      std::lock_guard<std::mutex> lock(mu_);
      auto it = devices_.find(p.fd);
      if (it != devices_.end()) it->second.pending = std::move(copy.pending);
    }
  }
  return {};
}

}  // namespace radio
