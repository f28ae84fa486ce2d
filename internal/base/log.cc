#include "internal/base/log.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "internal/base/log_limit.h"

namespace radio {

namespace {
std::mutex& logMutex() {
  static std::mutex m;
  return m;
}
std::function<void(std::string_view)>& logSink() {
  static std::function<void(std::string_view)> s;
  return s;
}
// Replaced whole when a test installs a sink, so what one test logged does
// not hold back the lines of the next.
RepeatFilter*& filter() {
  static RepeatFilter* f = new RepeatFilter();  // never destroyed: logs run during exit
  return f;
}

// With logMutex held: the real stderr while a StderrCapture is in force
// (its saved copy), else -1.
int capturedFrom = -1;

// With logMutex held. When the process log goes to a file (a launcher that
// sent stderr there), that file is capped like every other log: once full
// it is renamed to its name + ".1" and stderr continues in a new file of
// the old name.
void capStderrLocked(size_t adding) {
  struct stat st;
  if (::fstat(2, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size == 0 || st.st_size + static_cast<int64_t>(adding) <= kProcessLogCap) return;
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/fd/2", buf, sizeof buf - 1);
  if (n <= 0) return;
  std::string path(buf, static_cast<size_t>(n));
  struct stat named;
  // A file removed or replaced under us is not ours to rotate.
  if (path.front() != '/' || ::stat(path.c_str(), &named) != 0 || named.st_ino != st.st_ino) return;
  std::fflush(stderr);
  if (::rename(path.c_str(), (path + ".1").c_str()) != 0) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  ::dup2(fd, 2);
  ::close(fd);
}
}  // namespace

void LogLine(std::string_view area, std::string_view detail) {
  std::string line;
  line.reserve(area.size() + detail.size() + 3);
  line.append(area).append(": ").append(detail);
  LogPlain(line);
}

void LogPlain(std::string_view text) {
  std::lock_guard lk(logMutex());
  // A fault that repeats every second must not fill a disk over the years.
  auto left = filter()->Admit(text);
  if (!left) return;
  std::string line(text);
  line += RepeatNote(*left);
  if (logSink()) {
    logSink()(line);
    return;
  }
  line.push_back('\n');
  if (capturedFrom >= 0) {
    [[maybe_unused]] ssize_t n = ::write(capturedFrom, line.data(), line.size());
    return;
  }
  capStderrLocked(line.size());
  std::fwrite(line.data(), 1, line.size(), stderr);
}

StderrCapture::StderrCapture(std::string area) : area_(std::move(area)) {
  std::lock_guard lk(logMutex());
  if (capturedFrom >= 0) return;
  int mem = ::memfd_create("stderr-capture", MFD_CLOEXEC);
  if (mem < 0) return;
  std::fflush(stderr);
  int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (saved < 0 || ::dup2(mem, 2) < 0) {
    if (saved >= 0) ::close(saved);
    ::close(mem);
    return;
  }
  capturedFrom = saved;
  mem_ = mem;
}

StderrCapture::~StderrCapture() {
  if (mem_ < 0) return;
  {
    std::lock_guard lk(logMutex());
    std::fflush(stderr);
    ::dup2(capturedFrom, 2);
    ::close(capturedFrom);
    capturedFrom = -1;
  }
  std::string text;
  char buf[4096];
  ssize_t n;
  ::lseek(mem_, 0, SEEK_SET);
  // Bounded: a library that printed megabytes is not worth keeping whole.
  while ((n = ::read(mem_, buf, sizeof buf)) > 0 && text.size() < 65536) text.append(buf, static_cast<size_t>(n));
  ::close(mem_);
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    if (nl > from) LogLine(area_, std::string_view(text).substr(from, nl - from));
    from = nl + 1;
  }
}

void SetLogSink(std::function<void(std::string_view line)> sink) {
  std::lock_guard lk(logMutex());
  logSink() = std::move(sink);
  delete filter();
  filter() = new RepeatFilter();
}

}  // namespace radio
