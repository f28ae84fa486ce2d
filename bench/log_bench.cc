// A year of a ready update that cannot be handed over (the updater file is
// missing), as the program meets it: every second the hand-off watcher
// writes its boot-log line and tries the hand-off, which traces
// "update.handoff_skip", says so in the process log and writes the updater
// log. The logs' clock is moved by hand, so a year runs in moments; the
// figure is what every log file of the install holds at the end, against
// the bound the caps set.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "internal/base/log.h"
#include "internal/base/log_limit.h"
#include "internal/update/files.h"
#include "internal/update/job.h"
#include "internal/update/selfupdate.h"
#include "storage/bootlog.h"
#include "storage/radiolog.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

using namespace std::chrono_literals;

struct logFiles {
  int64_t bytes = 0;
  int64_t largest = 0;
  int files = 0;
};

logFiles measure(const std::string& root) {
  logFiles out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (name.find(".log") == std::string::npos && name.find(".jsonl") == std::string::npos &&
        name.find(".err") == std::string::npos)
      continue;
    auto size = static_cast<int64_t>(e.file_size());
    std::printf("  %10lld  %s\n", static_cast<long long>(size),
                std::filesystem::relative(e.path(), root).string().c_str());
    out.bytes += size;
    out.largest = std::max(out.largest, size);
    ++out.files;
  }
  return out;
}

void BM_YearOfFailingHandoff(benchmark::State& state) {
  const auto step = std::chrono::seconds(state.range(0));
  const auto year = std::chrono::hours(24 * 365);
  logFiles end;
  int64_t tries = 0;
  for (auto _ : state) {
    testing::TempDir root;
    const std::string stateDir = root / "state";
    update::Job j;
    j.Phase = "ready";
    j.Version = "2.0.0";
    j.PreviousVersion = "1.0.0";
    j.ReleaseSequence = 9;
    j.StagingPath = update::StagingDir(stateDir) + "/9-BrisvaneRadio";
    if (!update::WriteJob(update::ReadyPath(stateDir), j)) state.SkipWithError("job not written");
    auto trace = NewRadioLog(root.Path(), "uid");
    if (!trace) state.SkipWithError("no trace");
    setBootLogRoot(trace->Dir());
    update::SelfUpdateHooks hooks;
    hooks.Trace = [t = *trace](std::string_view name, const nlohmann::json& fields) { t.Event(name, fields); };
    auto upd = update::NewSelfUpdate(root.Path(), stateDir, "1.0.0", hooks, update::NewCurlClient({}));
    if (!upd->Ready()) state.SkipWithError("job not ready");

    // The process log into a file of the install, as a launcher may send it.
    std::fflush(stderr);
    int saved = ::dup(2);
    int fd = ::open((root / "process.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(fd, 2);
    ::close(fd);
    auto now = std::chrono::steady_clock::time_point{};
    SetLogClockForTest([&now] { return now; });
    tries = 0;
    for (auto t = std::chrono::seconds(0); t < year; t += step) {
      bootLog("close: update ready handoff while idle/unregistered");
      if (upd->TryHandoff()) state.SkipWithError("handed off without an updater");
      ++tries;
      now += step;
    }
    SetLogClockForTest(nullptr);
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    setBootLogRoot("");
    end = measure(root.Path());
  }
  // Every log the run touches: session.jsonl and session.log at 4 MiB,
  // bootstrap.log and three updater.log at 1 MiB, the process log at 4 MiB,
  // each with one older generation.
  const double bound = 2.0 * (2 * kTraceLogCap + 4 * kSmallLogCap + kProcessLogCap);
  state.counters["tries"] = static_cast<double>(tries);
  state.counters["log_files"] = end.files;
  state.counters["log_bytes"] = static_cast<double>(end.bytes);
  state.counters["largest_file"] = static_cast<double>(end.largest);
  state.counters["bound_bytes"] = bound;
  state.counters["ratio"] = static_cast<double>(end.bytes) / bound;
}
// A try every simulated second (as the watcher runs), and every minute.
BENCHMARK(BM_YearOfFailingHandoff)->Arg(1)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace radio
