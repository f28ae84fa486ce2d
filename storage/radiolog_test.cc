#include "storage/radiolog.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/base/file.h"
#include "internal/base/log_limit.h"
#include "testing/tempdir.h"

namespace radio {
namespace {

// Sets or unsets environment variables for one test and restores them.
class EnvGuard {
public:
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    apply(name, value);
  }
  ~EnvGuard() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
  }

private:
  static void apply(const char* name, const std::optional<std::string>& v) {
    if (v) {
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

void clearTraceEnv(EnvGuard& env) {
  for (const char* n : {"QVRADIO_DEBUG", "DEBUG", "DEBUG_TYPE", "QVRADIO_DEBUG_TYPE"}) env.set(n, std::nullopt);
}

Time fixedClock() { return Time::Date(2026, 3, 10, 14, 5, 7, 250000000, Zone::Fixed(-3 * 3600)); }

std::string read(const std::string& path) {
  auto r = ReadFile(path);
  return r ? *r : "<missing>";
}

TEST(RadioLog, EventLinesAsText) {
  EnvGuard env;
  clearTraceEnv(env);
  testing::TempDir tmp;
  auto log = NewRadioLog(tmp.Path(), "ABC-123", fixedClock);
  ASSERT_TRUE(log) << log.error().Text();
  std::string dir = tmp / "logs/0.8.2";
  EXPECT_EQ(log->Dir(), dir);

  log->Event("wss.connect", {{"url", "wss://x/?a=1&b=<2>"},
                             {"attempt", 3},
                             {"speed", 1.5},
                             {"big", 1e21},
                             {"ok", true},
                             {"tags", nlohmann::json::array({"a", "b"})},
                             {"empty", nlohmann::json::array()},
                             {"none", nullptr},
                             {"m", {{"z", 1}, {"a", "x"}}}});

  EXPECT_EQ(read(dir + "/session.jsonl"),
            R"({"debug":true,"dir":")" + dir +
                R"(","event":"session.start","ts":"2026-03-10T14:05:07.25-03:00","type":"unique","uid":"ABC-123"})"
                "\n"
                R"({"attempt":3,"big":1e+21,"empty":[],"event":"wss.connect","m":{"a":"x","z":1},"none":null,)"
                R"("ok":true,"speed":1.5,"tags":["a","b"],"ts":"2026-03-10T14:05:07.25-03:00",)"
                R"("url":"wss://x/?a=1\u0026b=\u003c2\u003e"})"
                "\n");
  EXPECT_EQ(read(dir + "/session.log"),
            "2026-03-10T14:05:07.25-03:00 session.start debug=true dir=" + dir +
                " type=unique uid=ABC-123\n"
                "2026-03-10T14:05:07.25-03:00 wss.connect attempt=3 big=1e+21 empty=[] m=map[a:x z:1] "
                "none=<nil> ok=true speed=1.5 tags=[a b] url=wss://x/?a=1&b=<2>\n");
}

TEST(RadioLog, CallerFieldsWinAndBadValuesAreHandled) {
  EnvGuard env;
  clearTraceEnv(env);
  testing::TempDir tmp;
  auto log = NewRadioLog(tmp.Path(), "U", fixedClock);
  ASSERT_TRUE(log);
  std::string dir = log->Dir();
  std::string jsonlBefore = read(dir + "/session.jsonl");
  std::string textBefore = read(dir + "/session.log");

  // A number that is not finite cannot be encoded: the whole event goes.
  log->Event("overlay.timing", {{"playbackSpeed", std::nan("")}, {"ok", true}});
  log->Event("overlay.timing", {{"ratio", nlohmann::json::array({1.0, INFINITY})}});
  EXPECT_EQ(read(dir + "/session.jsonl"), jsonlBefore);
  EXPECT_EQ(read(dir + "/session.log"), textBefore);

  // A number in "event" leaves the name empty in the text; "ts" may be replaced.
  log->Event("x.y.z", {{"event", 7}, {"ts", "then"}});
  // Broken UTF-8 in a text is repaired, not a reason to lose the event.
  log->EventLocal("wss.server_error", {{"error", "bad \xff byte"}});
  log->DisableSink("server rejected outbound debug_log");

  EXPECT_EQ(read(dir + "/session.jsonl"),
            jsonlBefore + R"({"event":7,"ts":"then"})" "\n" +
                R"({"error":"bad )" "\xef\xbf\xbd" R"( byte","event":"wss.server_error","ts":"2026-03-10T14:05:07.25-03:00"})" "\n" +
                R"({"event":"wss.debug_disabled","reason":"server rejected outbound debug_log","ts":"2026-03-10T14:05:07.25-03:00"})" "\n");
  EXPECT_EQ(read(dir + "/session.log"),
            textBefore + "then \n" + "2026-03-10T14:05:07.25-03:00 wss.server_error error=bad \xff byte\n" +
                "2026-03-10T14:05:07.25-03:00 wss.debug_disabled reason=server rejected outbound debug_log\n");
}

TEST(RadioLog, UniqueRunsEmptyTheJsonButKeepTheText) {
  EnvGuard env;
  clearTraceEnv(env);
  testing::TempDir tmp;
  {
    auto first = NewRadioLog(tmp.Path(), "U", fixedClock);
    ASSERT_TRUE(first);
    first->Event("wss.connect");
  }
  auto second = NewRadioLog(tmp.Path(), "U", fixedClock);
  ASSERT_TRUE(second);
  std::string jsonl = read(second->Dir() + "/session.jsonl");
  std::string text = read(second->Dir() + "/session.log");
  EXPECT_EQ(std::count(jsonl.begin(), jsonl.end(), '\n'), 1);
  EXPECT_NE(jsonl.find(R"("event":"session.start")"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
}

TEST(RadioLog, TraceTypeChoosesTheFolder) {
  struct Case {
    std::optional<std::string> debugType, qvType;
    std::string folder;
  };
  const Case cases[] = {
      {"DATED", std::nullopt, "0.8.2-20260310-140507"},
      {"x", "dated", "0.8.2"},
      {"", "dated", "0.8.2-20260310-140507"},
      {std::nullopt, " Dated ", "0.8.2-20260310-140507"},
      {std::nullopt, std::nullopt, "0.8.2"},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    clearTraceEnv(env);
    env.set("DEBUG_TYPE", c.debugType);
    env.set("QVRADIO_DEBUG_TYPE", c.qvType);
    testing::TempDir tmp;
    auto log = NewRadioLog(tmp.Path(), "U", fixedClock);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->Dir(), tmp / ("logs/" + c.folder)) << c.debugType.value_or("<unset>");
    EXPECT_NE(read(log->Dir() + "/session.log").find(c.folder == "0.8.2" ? "type=unique" : "type=dated"),
              std::string::npos);
  }
}

// Runs of the "dated" type keep their own folder and the newest earlier one,
// of whatever version; the oldest go first, and nothing of the "unique" type
// or that is not a trace folder is touched.
TEST(RadioLog, DatedFoldersAreBounded) {
  EnvGuard env;
  clearTraceEnv(env);
  env.set("DEBUG_TYPE", "dated");
  testing::TempDir tmp;
  const Zone z = Zone::Fixed(-3 * 3600);
  ASSERT_TRUE(MakeDirs(tmp / "logs/0.8.2"));
  ASSERT_TRUE(MakeDirs(tmp / "logs/0.8.1-old"));
  ASSERT_TRUE(WriteFileAtomic(tmp / "logs/notes-20260101-000000.txt", "kept", 0644));
  ASSERT_TRUE(MakeDirs(tmp / "logs/0.8.1-20260101-090000"));  // an older version's run
  auto listed = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(tmp / "logs")) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  };
  Time at = Time::Date(2026, 3, 10, 14, 5, 7, 0, z);
  for (int run = 0; run < 4; ++run) {
    Time now = at.Add(std::chrono::hours(run));
    auto log = NewRadioLog(tmp.Path(), "U", [now] { return now; });
    ASSERT_TRUE(log);
  }
  EXPECT_EQ(listed(), (std::vector<std::string>{"0.8.1-old", "0.8.2", "0.8.2-20260310-160507", "0.8.2-20260310-170507",
                                                "notes-20260101-000000.txt"}));

  // The clock went back: the run keeps its own folder, and the newest other.
  auto back = NewRadioLog(tmp.Path(), "U", [&] { return Time::Date(2026, 1, 2, 8, 0, 0, 0, z); });
  ASSERT_TRUE(back);
  EXPECT_EQ(listed(), (std::vector<std::string>{"0.8.1-old", "0.8.2", "0.8.2-20260102-080000", "0.8.2-20260310-170507",
                                                "notes-20260101-000000.txt"}));
  EXPECT_NE(read(back->Dir() + "/session.log").find("session.start"), std::string::npos);
}

TEST(RadioLog, DebugSwitch) {
  struct Case {
    std::optional<std::string> qv, debug;
    bool setting, want;
  };
  const Case cases[] = {
      {"", "1", true, false},  // set but empty still decides
      {" Yes ", std::nullopt, false, true},
      {std::nullopt, "on", false, true},
      {std::nullopt, "2", true, false},
      {std::nullopt, std::nullopt, true, true},
      {std::nullopt, std::nullopt, false, false},
      {"TRUE", "0", false, true},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    clearTraceEnv(env);
    env.set("QVRADIO_DEBUG", c.qv);
    env.set("DEBUG", c.debug);
    Config settings;
    settings.Debug = c.setting;
    EXPECT_EQ(debugEnabled(settings), c.want) << c.qv.value_or("<unset>") << " " << c.debug.value_or("<unset>");
  }
}

TEST(RadioLog, AbsentTraceDoesNothing) {
  RadioLog none;
  EXPECT_FALSE(none);
  none.Event("wss.connect", {{"a", 1}});
  none.EventLocal("x.y.z");
  none.DisableSink("r");
  EXPECT_EQ(none.Dir(), "");
  EXPECT_EQ(none.Dump("wss-config.json", "{}"), "");
}

TEST(RadioLog, UnmakeableFolderIsAnError) {
  EnvGuard env;
  clearTraceEnv(env);
  testing::TempDir tmp;
  ASSERT_TRUE(WriteFileAtomic(tmp / "logs", "a file", 0644));
  EXPECT_FALSE(NewRadioLog(tmp.Path(), "U", fixedClock).has_value());
}

TEST(RadioLog, DumpReplacesAndStaysInTheFolder) {
  EnvGuard env;
  clearTraceEnv(env);
  testing::TempDir tmp;
  auto log = NewRadioLog(tmp.Path(), "U", fixedClock);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->Dump("wss-config.json", R"({"a":1,"b":2})"), log->Dir() + "/wss-config.json");
  EXPECT_EQ(log->Dump("wss-config.json", "{}"), log->Dir() + "/wss-config.json");
  EXPECT_EQ(read(log->Dir() + "/wss-config.json"), "{}");
  EXPECT_EQ(log->Dump("../escape.json", "{}"), "");
  EXPECT_FALSE(std::filesystem::exists(tmp / "logs/escape.json"));
}

// A fault retried every second (a hand-off without its updater) writes a
// few events, then one per ten minutes carrying how many were left out;
// other events go on as before, and both files stay under their cap.
TEST(RadioLog, RepeatedEventsAreCountedAndTheFilesCapped) {
  EnvGuard env;
  clearTraceEnv(env);
  testing::TempDir tmp;
  auto now = std::chrono::steady_clock::time_point{};
  SetLogClockForTest([&now] { return now; });
  auto log = NewRadioLog(tmp.Path(), "U", fixedClock);
  ASSERT_TRUE(log);
  for (int s = 0; s <= 600; ++s) {
    log->Event("update.handoff_skip", {{"error", "updater ausente"}, {"path", "/x/updater"}});
    now += std::chrono::seconds(1);
  }
  log->Event("wss.connect", {{"attempt", 1}});
  SetLogClockForTest(nullptr);
  std::string text = read(log->Dir() + "/session.log");
  size_t skips = 0;
  for (size_t p = 0; (p = text.find("update.handoff_skip", p)) != std::string::npos; ++p) ++skips;
  EXPECT_EQ(skips, 6u);
  EXPECT_NE(text.find("update.handoff_skip error=updater ausente path=/x/updater repeated=595\n"), std::string::npos)
      << text;
  EXPECT_NE(read(log->Dir() + "/session.jsonl").find(R"("path":"/x/updater","repeated":595,"ts")"), std::string::npos);
  EXPECT_NE(text.find("wss.connect attempt=1"), std::string::npos);

  // Every event different: the files rotate at their cap.
  for (int i = 0; i < 60000; ++i) log->Event("wss.ping", {{"timestamp", i}, {"pad", std::string(60, '.')}});
  for (const char* name : {"/session.log", "/session.jsonl"}) {
    auto size = std::filesystem::file_size(log->Dir() + name);
    auto older = std::filesystem::file_size(log->Dir() + name + ".1");
    EXPECT_LE(size, static_cast<uintmax_t>(kTraceLogCap)) << name;
    EXPECT_LE(older, static_cast<uintmax_t>(kTraceLogCap)) << name;
    EXPECT_GT(older, static_cast<uintmax_t>(kTraceLogCap) / 2) << name;
  }
}

TEST(RadioLog, ConcurrentEventsKeepBothFilesInOneOrder) {
  EnvGuard env;
  clearTraceEnv(env);
  testing::TempDir tmp;
  auto log = NewRadioLog(tmp.Path(), "U", fixedClock);
  ASSERT_TRUE(log);
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) log->Event("wss.ping", {{"n", t * 1000 + i}});
    });
  }
  for (auto& th : threads) th.join();

  std::vector<std::string> fromJson, fromText;
  std::string jsonl = read(log->Dir() + "/session.jsonl");
  std::string text = read(log->Dir() + "/session.log");
  for (size_t p = 0; (p = jsonl.find("{\"event\":\"wss.ping\",\"n\":", p)) != std::string::npos; ++p) {
    fromJson.push_back(jsonl.substr(p + 24, jsonl.find(',', p + 24) - p - 24));
  }
  for (size_t p = 0; (p = text.find(" n=", p)) != std::string::npos; ++p) {
    fromText.push_back(text.substr(p + 3, text.find('\n', p) - p - 3));
  }
  EXPECT_EQ(fromJson.size(), 300u);
  EXPECT_EQ(fromJson, fromText);
}

}  // namespace
}  // namespace radio
