// The radio updates itself end to end, with the real programs: the running
// radio takes a signed offer from its server, downloads the next release
// from a loopback HTTPS host, hands over to the real updater and quits; the
// updater puts the new program in place, starts it and waits for its health
// answer, or puts the old program back when the answer is wrong or never
// comes. Runs on the display and sound server of the test services.

#include <dirent.h>
#include <sys/prctl.h>

#include <set>

#include <openssl/evp.h>

#include "internal/update/apply.h"
#include "internal/update/files.h"
#include "internal/update/job.h"
#include "internal/update/offer.h"
#include "internal/update/test_support.h"
#include "shell/program_rig_test.h"

namespace radio {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using programtest::install;
using programtest::RadioWithItsServer;
using programtest::readAll;
using programtest::running;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Every process of a test's update chain carries this variable: the radio
// hands its environment to the updater, and the updater to the program it
// starts. It is how the test finds, and in the end stops, processes that are
// not its children.
constexpr const char* kTagVar = "RADIO_TEST_UPDATE_TAG";

struct proc {
  pid_t pid = 0;
  std::vector<std::string> args;
};

std::vector<std::string> splitNul(const std::string& s) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < s.size()) {
    size_t end = s.find('\0', at);
    if (end == std::string::npos) end = s.size();
    out.push_back(s.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// The live (not zombie) processes that carry the tag.
std::vector<proc> tagged(const std::string& tag) {
  std::vector<proc> out;
  const std::string want = std::string(kTagVar) + "=" + tag;
  DIR* d = ::opendir("/proc");
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    std::string base = "/proc/" + std::string(e->d_name);
    std::string stat = readAll(base + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    auto environ = splitNul(readAll(base + "/environ"));
    if (std::find(environ.begin(), environ.end(), want) == environ.end()) continue;
    out.push_back({static_cast<pid_t>(pid), splitNul(readAll(base + "/cmdline"))});
  }
  ::closedir(d);
  return out;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string sha256(const std::string& path) {
  auto h = update::FileSHA256(path);
  return h ? h->first : "unreadable: " + h.error().Text();
}

// Waits for a condition that costs a file read or a call to the fake server:
// looked at four times a second, for at most `bound`.
template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds bound) {
  auto next = std::chrono::steady_clock::now();
  return eventually(
      [&] {
        if (std::chrono::steady_clock::now() < next) return false;
        next = std::chrono::steady_clock::now() + 250ms;
        return pred();
      },
      bound);
}

// The session trace's events of one name, as the program wrote them.
std::vector<json> traceEvents(const install& in, std::string_view version, std::string_view name) {
  std::vector<json> out;
  std::istringstream lines(readAll(in.root + "/logs/" + std::string(version) + "/session.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == name) out.push_back(j);
  }
  return out;
}

class ProgramUpdate : public RadioWithItsServer {
protected:
  void SetUp() override {
    RadioWithItsServer::SetUp();
    if (HasFatalFailure()) return;
    // The updater and the programs it starts outlive their parents: as
    // orphans they come to this process, which can then reap them.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    tag = "update-" + std::to_string(::getpid());
    key = update::test::MakeKey(dir.Path(), "offer");
    env[kTagVar] = tag;
    // What a test copy of the program takes from its environment: the fake server's
    // certificate authority for the release host, this test's offer key,
    // and room for a sanitized program, far larger than a release.
    env["RADIO_TEST_CA_FILE"] = server.CAFile();
    env["RADIO_TEST_OFFER_KEYS"] = base64(key.pub);
    env["RADIO_TEST_PROGRAM_CAP_BYTES"] = std::to_string(int64_t{1} << 30);
  }

  // Nothing the test started stays behind, whatever happened.
  void TearDown() override {
    for (const auto& p : tagged(tag)) ::kill(p.pid, SIGKILL);
    bool gone = eventually(
        [&] {
          while (::waitpid(-1, nullptr, WNOHANG) > 0) {
          }
          return tagged(tag).empty();
        },
        30s);
    EXPECT_TRUE(gone) << "processes of the update chain still run";
  }

  // The next release as it ships: the same program without its debugging
  // sections.
  std::string nextRelease() {
    std::string path = dir / "release/BrisvaneRadio";
    fs::create_directories(dir / "release");
    update::test::Run("objcopy --strip-debug " + update::test::Quote(RADIO_NEXT_EXE) + " " +
                      update::test::Quote(path));
    return path;
  }

  // Serves a file from the fake server's HTTPS host; the offer members that
  // name it, under the given prefix ("artifact", "updater").
  void publish(json& offer, const std::string& prefix, const std::string& file) {
    std::string path = "/releases/" + std::to_string(offer.value("releaseSequence", 0)) + "/" + prefix;
    auto added = server.AddFile({{"path", path}, {"file", file}});
    ASSERT_TRUE(added) << added.error().Text();
    offer[prefix + "Url"] = server.FileURL("files", path);
    offer[prefix + "Size"] = (*added)["size"];
    offer[prefix + "Sha256"] = sha256(file);
  }

  // The "appUpdateDeskApp" message of a release, signed with the test's key.
  json offerOf(const std::string& version, int64_t sequence, const std::string& program, bool withUpdater) {
    json o{{"version", version},         {"releaseSequence", sequence}, {"os", update::kOS},
           {"arch", update::kArch},      {"packageKind", update::PackageKind}, {"channel", "default"}};
    publish(o, "artifact", program);
    if (withUpdater) publish(o, "updater", UPDATER_EXE);
    o["signature"] = {{"v", 1}, {"sig", update::test::Sign(dir.Path(), key, o.dump())}};
    o["type"] = "appUpdateDeskApp";
    return o;
  }

  // The server answers every request for an update with this offer.
  void offerOnRequest(const json& offer) {
    ASSERT_TRUE(server.Script({{"replies", {{"getAppUpdateDeskApp", json::array({offer})}}}}));
  }

  int registrations(std::string_view version) {
    int n = 0;
    for (const auto& m : server.Messages("register"))
      if (m.value("version", "").ends_with("/" + std::string(version))) ++n;
    return n;
  }

  // The install's own programs that run: the radio and the updater (the web
  // view's helper processes carry the tag too, and go with the radio).
  std::vector<proc> programs(const install& in) {
    std::vector<proc> out;
    for (auto& p : tagged(tag))
      if (!p.args.empty() && (p.args[0] == in.exe() || p.args[0] == update::UpdaterPath(in.root))) out.push_back(p);
    return out;
  }

  // The record number of the last registration the server received.
  int64_t lastRegistration() {
    int64_t seq = 0;
    for (const auto& r : server.Records())
      if (r.value("kind", "") == "message" && r.value("type", "") == "register") seq = r.value("seq", int64_t{0});
    return seq;
  }

  // The update phase and version of every status report received after the
  // record `after`: what the radio's live state, status and debug report
  // showed at the time.
  std::vector<std::pair<std::string, std::string>> reportedUpdate(int64_t after) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : server.Records()) {
      if (r.value("kind", "") != "message" || r.value("type", "") != "desktopapp_status") continue;
      if (r.value("seq", int64_t{0}) <= after) continue;
      const json status = r["data"].value("status", json::object());
      out.emplace_back(status.value("updatePhase", "?"), status.value("updateVersion", "?"));
    }
    return out;
  }

  std::optional<update::Journal> journal(const install& in) {
    auto j = update::readJournal(in.root + "/state");
    if (!j) return std::nullopt;
    return *j;
  }
  std::string journalPhase(const install& in) {
    auto j = journal(in);
    return j ? j->Phase : "";
  }

  // What the programs and the updater said, for failure messages.
  std::string story(const install& in) {
    return "--- updater.log\n" + readAll(in.root + "/logs/updater.log") + "--- bootstrap.log\n" + in.bootLog() +
           "--- stderr\n" + in.stderrText();
  }

  // A release that never confirms itself: the updater must put the old
  // program back, stop the new one, and start the old one, which then knows
  // the offer as spent.
  void rollsBack(const install& old, const json& offer, const std::string& lastError) {
    fs::create_hard_link(UPDATER_EXE, update::UpdaterPath(old.root));
    offerOnRequest(offer);
    const int64_t sequence = offer["releaseSequence"];
    running v1(old, {}, env);
    ASSERT_TRUE(v1.started());
    EXPECT_EQ(v1.wait(300s), 0) << story(old);

    ASSERT_TRUE(waitFor([&] { return journalPhase(old) == "rollback"; }, 300s)) << story(old);
    // The updater is done once the old program runs again, alone.
    ASSERT_TRUE(waitFor(
        [&] {
          auto live = programs(old);
          return live.size() == 1 && live[0].args == std::vector<std::string>{old.exe()};
        },
        120s))
        << "programs: " << programs(old).size() << "\n" << story(old);
    // The release's program was stopped: nothing carries the health check's arguments.
    for (const auto& p : tagged(tag)) EXPECT_THAT(p.args, Not(Contains("--update-health")));
    EXPECT_THAT(journal(old)->LastError, HasSubstr(lastError));
    EXPECT_THAT(readAll(old.root + "/logs/updater.log"), HasSubstr("phase rollback: " + journal(old)->LastError));
    EXPECT_EQ(sha256(old.exe()), sha256(RADIO_EXE)) << "the old program is back in place";
    // It reports to its server again, and what it shows says the update
    // was rolled back: no banner claims it is still being applied.
    ASSERT_TRUE(waitFor([&] { return registrations(appVersion) >= 2; }, 180s)) << story(old);
    const int64_t restarted = lastRegistration();
    ASSERT_TRUE(waitFor([&] { return !reportedUpdate(restarted).empty(); }, 60s)) << story(old);
    for (const auto& [phase, version] : reportedUpdate(restarted)) {
      EXPECT_EQ(phase, "rollback");
      EXPECT_EQ(version, offer.value("version", ""));
    }

    // The same offer again is an old one: nothing is downloaded or handed over.
    ASSERT_TRUE(server.Send(offer));
    ASSERT_TRUE(waitFor(
        [&] {
          for (const auto& e : traceEvents(old, appVersion, "update.offer"))
            if (e.value("sequence", int64_t{0}) == sequence && e.value("reason", "") == "old-sequence") return true;
          return false;
        },
        60s))
        << story(old);
    EXPECT_TRUE(traceEvents(old, appVersion, "update.ready").empty());
    EXPECT_TRUE(traceEvents(old, appVersion, "update.handoff").empty());
  }

  std::string tag;
  update::test::SigningKey key;
};

// The radio is on the air when the offer comes: it hands over at an item
// boundary, and no play is lost on the way from the old program to the new.
TEST_F(ProgramUpdate, TheRadioInstallsItsNextReleaseWhichConfirmsItself) {
  install v1(dir / "radio");
  const json offer = offerOf(RADIO_NEXT_VERSION, 7, nextRelease(), true);
  const std::string release = dir / "release/BrisvaneRadio";
  running old(v1, {}, env);
  ASSERT_TRUE(old.started());
  ASSERT_TRUE(waitFor([&] { return registrations(appVersion) > 0; }, 120s)) << story(v1);
  serveProgramme(server.Messages("register")[0].value("hardwareUUID", ""));
  ASSERT_TRUE(waitFor([&] { return !traceEvents(v1, appVersion, "playback.started").empty(); }, 120s)) << story(v1);
  // The install has no updater yet: the offer brings it along.
  offerOnRequest(offer);
  ASSERT_TRUE(server.Send(offer));

  // The old program hands over and quits by itself.
  ASSERT_EQ(old.wait(300s), 0) << story(v1);
  EXPECT_THAT(v1.bootLog(), HasSubstr("close: TryHandoff version=" RADIO_NEXT_VERSION " seq=7"));
  EXPECT_EQ(sha256(update::UpdaterPath(v1.root)), sha256(UPDATER_EXE));

  // The new program registers with its server.
  ASSERT_TRUE(waitFor([&] { return registrations(RADIO_NEXT_VERSION) > 0; }, 300s)) << story(v1);
  ASSERT_TRUE(waitFor([&] { return journalPhase(v1) == "done"; }, 60s)) << story(v1);
  auto j = journal(v1);
  EXPECT_EQ(j->Version, RADIO_NEXT_VERSION);
  EXPECT_EQ(j->PreviousVersion, appVersion);
  EXPECT_EQ(j->LastError, "");
  const std::string state = v1.root + "/state";
  EXPECT_FALSE(fs::exists(update::ReadyPath(state)));
  EXPECT_EQ(sha256(v1.exe()), sha256(release));
  EXPECT_EQ(sha256(update::BackupDir(state) + "/BrisvaneRadio"), sha256(RADIO_EXE)) << "the backup is the old program";
  EXPECT_EQ(readAll(update::HealthPath(state, j->Nonce)), RADIO_NEXT_VERSION "\n");
  EXPECT_THAT(v1.bootLog(RADIO_NEXT_VERSION),
              HasSubstr("health ok nonce=" + j->Nonce + " version=" RADIO_NEXT_VERSION));
  EXPECT_THAT(readAll(v1.root + "/logs/updater.log"), HasSubstr("done version=" RADIO_NEXT_VERSION));

  // Every item the old program ended reaches the server, with the play log
  // it kept in the database both programs share (row ids count from 1).
  const size_t ended = traceEvents(v1, appVersion, "playback.ended").size();
  ASSERT_GE(ended, 1u);
  ASSERT_TRUE(waitFor(
      [&] {
        std::set<int64_t> ids;
        for (const auto& row : reportedPlays()) ids.insert(row.value("id", int64_t{0}));
        for (int64_t id = 1; id <= static_cast<int64_t>(ended); ++id)
          if (!ids.contains(id)) return false;
        return true;
      },
      120s))
      << "items ended by the old program: " << ended << ", plays reported: " << reportedPlays().size();

  // Only the new program runs, started by the updater for its health check;
  // it stops cleanly.
  ASSERT_TRUE(waitFor([&] { return programs(v1).size() == 1; }, 60s)) << programs(v1).size();
  auto live = programs(v1);
  EXPECT_THAT(live[0].args, ElementsAre(v1.exe(), "--update-health", j->Nonce));
  ::kill(live[0].pid, SIGTERM);
  int status = 0;
  ASSERT_TRUE(eventually([&] { return ::waitpid(live[0].pid, &status, WNOHANG) == live[0].pid; }, 90s));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << story(v1);
  expectClean(v1);
}

// The next release's program answers the health check with its own
// version, not the one the offer names.
TEST_F(ProgramUpdate, AReleaseThatAnswersAnotherVersionIsRolledBack) {
  install v1(dir / "radio");
  const std::string claimed = std::to_string(update::parseSemver(RADIO_NEXT_VERSION).Major + 1) + ".0.0";
  json offer = offerOf(claimed, 9, nextRelease(), false);
  rollsBack(v1, offer, "health versão \"" RADIO_NEXT_VERSION "\" != \"" + claimed + "\"");
  expectClean(v1);
}

// A release whose program starts and never answers: the rollback comes once
// the (shortened) budget is spent.
TEST_F(ProgramUpdate, AReleaseThatNeverAnswersIsRolledBackAfterTheBudget) {
  install v1(dir / "radio");
  std::string silent = dir / "release/silent";
  fs::create_directories(dir / "release");
  // The shell stays the process the updater started, arguments and all.
  std::ofstream(silent) << "#!/bin/sh\nwhile true; do sleep 1; done\n";
  env["RADIO_TEST_HEALTH_TIMEOUT_MS"] = "30000";
  json offer = offerOf(RADIO_NEXT_VERSION, 11, silent, false);
  rollsBack(v1, offer, "health timeout");
  expectClean(v1);
}

// A download cut short by the program's end leaves no "downloading" behind:
// the restarted program shows no update under way, and the next offer of
// the same release fetches it again.
TEST_F(ProgramUpdate, AnAbandonedDownloadIsFetchedAgainAtTheNextOffer) {
  install v1(dir / "radio");
  fs::create_directories(dir / "release");
  const std::string artifact = dir / "release/program";
  std::ofstream(artifact) << std::string(64 * 1024, 'x');
  json offer = offerOf(RADIO_NEXT_VERSION, 13, artifact, false);
  // The first time, the file host stops sending after a few bytes.
  const std::string path = "/releases/13/artifact";
  ASSERT_TRUE(server.AddFile({{"path", path}, {"file", artifact}, {"stallAfter", 1024}}));

  {
    running first(v1, {}, env);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitFor([&] { return registrations(appVersion) > 0; }, 120s)) << story(v1);
    ASSERT_TRUE(server.Send(offer));
    ASSERT_TRUE(waitFor(
        [&] {
          for (const auto& r : server.Kind("http"))
            if (r.value("path", "") == path) return true;
          return false;
        },
        60s))
        << story(v1);
    // The program ends while the download hangs: killed, nothing tidied.
  }

  ASSERT_TRUE(server.AddFile({{"path", path}, {"file", artifact}}));
  running second(v1, {}, env);
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(waitFor([&] { return registrations(appVersion) >= 2; }, 120s)) << story(v1);
  const int64_t restarted = lastRegistration();
  ASSERT_TRUE(waitFor([&] { return !reportedUpdate(restarted).empty(); }, 60s)) << story(v1);
  EXPECT_EQ(reportedUpdate(restarted).front().first, "") << "no download runs after the restart";

  ASSERT_TRUE(server.Send(offer));
  ASSERT_TRUE(waitFor([&] { return !traceEvents(v1, appVersion, "update.ready").empty(); }, 120s)) << story(v1);
  EXPECT_EQ(sha256(v1.root + "/state/updates/staging/13-BrisvaneRadio"), sha256(artifact));
  ASSERT_TRUE(waitFor(
      [&] {
        auto r = reportedUpdate(restarted);
        return !r.empty() && r.back().first == "ready";
      },
      60s))
      << story(v1);
  second.terminate();
  EXPECT_EQ(second.wait(), 0) << story(v1);
}

// The shop's program, built in the same tree as the copies the tests run,
// takes no test setting from its environment: the test's certificate
// authority does not make the test's file host trusted, and the test's key
// signs no offer it accepts. The test copy, started the same way, takes both.
TEST_F(ProgramUpdate, OnlyTheTestCopiesOfTheProgramTakeTestSettings) {
  fs::create_directories(dir / "release");
  const std::string artifact = dir / "release/small";
  std::ofstream(artifact) << "not a program";
  struct program {
    const char* name;
    const char* exe;
    bool takesTestSettings;
  } programs[] = {{"shop", RADIO_SHOP_EXE, false}, {"test", RADIO_EXE, true}};
  int64_t sequence = 20;
  for (const auto& p : programs) {
    SCOPED_TRACE(p.name);
    install in(dir / p.name, p.exe);
    const size_t before = server.Messages("register").size();
    running radio(in, {}, env);
    ASSERT_TRUE(radio.started());
    ASSERT_TRUE(waitFor([&] { return server.Messages("register").size() > before; }, 120s)) << story(in);
    // The programme's media come from the HTTPS file host, whose certificate
    // only the test's authority vouches for.
    serveProgramme(server.Messages("register")[before].value("hardwareUUID", ""), "files");
    ASSERT_TRUE(waitFor([&] { return !traceEvents(in, appVersion, "cache.done").empty(); }, 120s)) << story(in);
    auto fails = traceEvents(in, appVersion, "cache.fail");
    if (p.takesTestSettings) {
      EXPECT_TRUE(fails.empty()) << fails.front().dump();
    } else {
      ASSERT_FALSE(fails.empty());
      EXPECT_THAT(fails.front().value("error", ""), HasSubstr("certificate")) << fails.front().dump();
    }

    // An offer signed with the test's key, over a plain link.
    const json offer = offerOf(RADIO_NEXT_VERSION, ++sequence, artifact, false);
    ASSERT_TRUE(server.Send(offer));
    std::optional<json> judged;
    ASSERT_TRUE(waitFor(
        [&] {
          for (const auto& e : traceEvents(in, appVersion, "update.offer"))
            if (e.value("sequence", int64_t{0}) == sequence) judged = e;
          return judged.has_value();
        },
        60s))
        << story(in);
    EXPECT_EQ(judged->value("reason", ""), p.takesTestSettings ? "" : "bad-signature") << judged->dump();

    radio.terminate();
    EXPECT_EQ(radio.wait(), 0) << story(in);
    expectClean(in);
  }
}

}  // namespace
}  // namespace radio
