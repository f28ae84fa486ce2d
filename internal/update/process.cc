#include "internal/update/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "internal/update/files.h"

extern char** environ;

namespace update {

Result<pid_t> StartDetached(const std::string& program, const std::vector<std::string>& arguments) {
  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  std::string dir = ParentDir(program);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // Sockets, lock files and the database of the caller must not leak into
  // a process that outlives it.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  // A session of its own: the new process survives its starter and is not
  // hit by signals meant for the starter's terminal or group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);

  std::vector<std::string> args = arguments;
  args.insert(args.begin(), program);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return radio::Failf("start {}: {}", program, std::strerror(rc));
  return pid;
}

bool processAlive(pid_t pid) {
  if (pid <= 0) return false;
  // Our own child stays a zombie until reaped; reaping it is what "gone" means.
  int status = 0;
  pid_t r = ::waitpid(pid, &status, WNOHANG);
  if (r == pid) return false;
  if (::kill(pid, 0) == 0) return true;
  return errno == EPERM;
}

bool StopProcess(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return true;
  auto gone = [&] { return !processAlive(pid); };
  if (gone()) return true;
  // The whole session group: a program that started helpers takes them along.
  if (::kill(-pid, SIGTERM) != 0) ::kill(pid, SIGTERM);
  auto until = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < until) {
    if (gone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  auto hard = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < hard) {
    if (gone()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return gone();
}

}  // namespace update
