#pragma once

// A whole player on real parts for tests: an encrypted database and a media
// catalog in a temporary folder, a programme hub whose trusted clock the
// test sets, the session trace, and a clock that moves only when the test
// says so.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"
#include "playback/paced_output.h"
#include "playback/player.h"
#include "playback/player_peer_test.h"
#include "storage/catalog.h"
#include "storage/radio_db.h"
#include "testing/tempdir.h"
#include "testing/eventually.h"
#include "testing/test_key.h"

namespace radio::playertest {

using namespace std::chrono_literals;

// Moves only when the test advances it, and tells which threads sleep on it.
class stepClock : public OutputClock {
public:
  time_point Now() override {
    std::lock_guard lock(mu_);
    return now_;
  }
  bool SleepUntil(time_point t, std::stop_token stop) override {
    // The hook runs outside the clock's lock: it may call into the player,
    // whose lock is taken before the clock's when the player reads the time.
    std::function<void(std::chrono::nanoseconds)> hook;
    std::chrono::nanoseconds ahead{0};
    {
      std::lock_guard lock(mu_);
      hook = onSleep_;
      ahead = t - now_;
    }
    if (hook) hook(ahead);
    std::unique_lock lock(mu_);
    auto id = std::this_thread::get_id();
    running_.erase(id);
    bool ok;
    if (now_ >= t) {
      ok = !stop.stop_requested();
    } else {
      auto it = sleeping_.emplace(id, sleeper{t, stop});
      cv_.notify_all();
      ok = cv_.wait(lock, stop, [&] { return now_ >= t; });
      sleeping_.erase(it);
    }
    // Woken by the time: the thread has work for the time that passed and
    // comes back to the clock when it is done.
    if (ok) running_.insert_or_assign(id, stop);
    cv_.notify_all();
    return ok;
  }
  void Advance(std::chrono::nanoseconds d) {
    {
      std::lock_guard lock(mu_);
      now_ += d;
    }
    cv_.notify_all();
  }
  // Waits (up to `bound` of real time) until `who` sleeps on the clock past
  // now; then moves the clock by d, or to that thread's wake-up when d is 0.
  bool AdvanceWhenAsleep(std::thread::id who, std::chrono::nanoseconds d, std::chrono::nanoseconds bound = 30s) {
    {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, bound, [&] { return wakeOf(who).has_value(); })) return false;
      now_ = d.count() > 0 ? now_ + d : *wakeOf(who);
    }
    cv_.notify_all();
    return true;
  }
  // AdvanceWhenAsleep that also waits until every other thread the clock
  // woke has caught up and sleeps again: a sound output lagging behind the
  // clock on a loaded machine would otherwise let the clock run ahead of the
  // sound it has written.
  bool AdvanceWhenSettled(std::thread::id who, std::chrono::nanoseconds d, std::chrono::nanoseconds bound) {
    {
      std::unique_lock lock(mu_);
      auto settled = [&] {
        if (expected_ > 0) return false;
        for (const auto& [id, stop] : running_)
          if (id != who && !stop.stop_requested()) return false;
        // Woken by the time but not yet given the core back to leave the
        // clock: on a loaded machine that can take long, and a clock moved
        // meanwhile would have that thread catch up later in one burst.
        for (const auto& [id, s] : sleeping_)
          if (id != who && s.until <= now_ && !s.stop.stop_requested()) return false;
        return wakeOf(who).has_value();
      };
      if (!cv_.wait_for(lock, bound, settled)) return false;
      now_ += d;
    }
    cv_.notify_all();
    return true;
  }
  // A thread is about to start that will sleep on the clock: until it has
  // come (Arrive, on that thread) or will not come (Abandon), the clock is
  // not settled. A thread that reads the time and is then kept off the core
  // before its first sleep would otherwise find the clock far ahead and
  // catch up in one burst.
  void Expect() {
    std::lock_guard lock(mu_);
    ++expected_;
  }
  // The expected thread is here, and counts as running until it sleeps.
  void Arrive() {
    {
      std::lock_guard lock(mu_);
      --expected_;
      running_.insert_or_assign(std::this_thread::get_id(), std::stop_token{});
    }
    cv_.notify_all();
  }
  void Abandon() {
    {
      std::lock_guard lock(mu_);
      --expected_;
    }
    cv_.notify_all();
  }
  // Waits (up to `bound` of real time) until `who` sleeps on the clock past now.
  bool WaitAsleep(std::thread::id who, std::chrono::nanoseconds bound = 30s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return wakeOf(who).has_value(); });
  }
  // Called with every requested sleep, before the thread sleeps.
  void OnSleep(std::function<void(std::chrono::nanoseconds)> f) {
    std::lock_guard lock(mu_);
    onSleep_ = std::move(f);
  }

private:
  struct sleeper {
    time_point until;
    std::stop_token stop;
  };
  // When `who` wakes if the clock moves on; none while it is not asleep. A
  // thread whose wait was already cut short (an item's end, a wake signal)
  // is not asleep even before it gets the core back to leave the clock: on
  // a loaded machine that can take long, and moving the clock meanwhile
  // would play silence the player never asked for.
  std::optional<time_point> wakeOf(std::thread::id who) const {
    for (auto [it, end] = sleeping_.equal_range(who); it != end; ++it)
      if (it->second.until > now_ && !it->second.stop.stop_requested()) return it->second.until;
    return std::nullopt;
  }

  std::mutex mu_;
  std::condition_variable_any cv_;
  time_point now_{};
  std::multimap<std::thread::id, sleeper> sleeping_;
  std::map<std::thread::id, std::stop_token> running_;
  int expected_ = 0;
  std::function<void(std::chrono::nanoseconds)> onSleep_;
};

// Outputs that pace themselves by a stepClock and tell it about their
// thread: the clock waits from Start until the thread's first pull (then it
// counts as running until it sleeps), or until the output is lost or closed
// before that.
class clockedDevice : public AudioDevice {
  // Passes the pulls through; the first one tells the clock the thread came.
  class arrivingSource : public SampleSource {
  public:
    arrivingSource(std::shared_ptr<SampleSource> src, std::function<void()> arrive)
        : src_(std::move(src)), arrive_(std::move(arrive)) {}
    Pulled Pull(std::span<Frame> buffer) override {
      if (arrive_) std::exchange(arrive_, nullptr)();
      return src_->Pull(buffer);
    }
    std::optional<Error> Err() override { return src_->Err(); }

  private:
    std::shared_ptr<SampleSource> src_;
    std::function<void()> arrive_;  // touched by the output thread only
  };
  class clockedOutput : public AudioOutput {
  public:
    clockedOutput(std::unique_ptr<AudioOutput> inner, std::shared_ptr<stepClock> clock)
        : inner_(std::move(inner)), clock_(std::move(clock)) {}
    ~clockedOutput() override {
      onLost_.reset();
      inner_.reset();  // joins its thread
      settle(false);
    }
    Result<> Start(std::shared_ptr<SampleSource> src) override {
      started_ = true;
      clock_->Expect();
      // A thread gone before its first pull never comes.
      onLost_.emplace(inner_->LostToken(), [this] { settle(false); });
      auto r = inner_->Start(std::make_shared<arrivingSource>(std::move(src), [this] { settle(true); }));
      if (!r) settle(false);
      return r;
    }
    std::optional<Error> Lost() override { return inner_->Lost(); }
    std::stop_token LostToken() override { return inner_->LostToken(); }

  private:
    void settle(bool arrived) {
      if (!started_ || settled_.exchange(true)) return;
      if (arrived) {
        clock_->Arrive();
      } else {
        clock_->Abandon();
      }
    }
    std::unique_ptr<AudioOutput> inner_;
    std::shared_ptr<stepClock> clock_;
    bool started_ = false;
    std::atomic<bool> settled_{false};
    std::optional<std::stop_callback<std::function<void()>>> onLost_;
  };

public:
  clockedDevice(std::shared_ptr<AudioDevice> inner, std::shared_ptr<stepClock> clock)
      : inner_(std::move(inner)), clock_(std::move(clock)) {}
  Result<std::unique_ptr<AudioOutput>> Open(int rate, int frames) override {
    auto out = inner_->Open(rate, frames);
    if (!out) return Fail(out.error());
    return std::make_unique<clockedOutput>(std::move(*out), clock_);
  }

private:
  std::shared_ptr<AudioDevice> inner_;
  std::shared_ptr<stepClock> clock_;
};

// Opens fail while `broken` is set; counts the attempts and keeps the format
// of the last. Lose() makes every output it opened
// give up as one whose device went away does: it stops pulling and
// reports itself lost.
class flakyDevice : public AudioDevice {
  struct lossState {
    std::mutex mu;
    std::unique_ptr<AudioOutput> inner;
    std::optional<Error> lost;
    std::stop_source lostSrc;
    void lose() {
      std::unique_ptr<AudioOutput> gone;
      {
        std::lock_guard lock(mu);
        if (lost) return;
        lost = Error("device went away", ErrorCode::Unavailable);
        gone = std::move(inner);
      }
      gone.reset();  // joins its thread: nothing is pulled any more
      lostSrc.request_stop();
    }
  };
  class losableOutput : public AudioOutput {
  public:
    explicit losableOutput(std::shared_ptr<lossState> st) : st_(std::move(st)) {}
    ~losableOutput() override {
      std::unique_ptr<AudioOutput> gone;
      std::lock_guard lock(st_->mu);
      gone = std::move(st_->inner);
    }
    Result<> Start(std::shared_ptr<SampleSource> src) override {
      std::lock_guard lock(st_->mu);
      return st_->inner ? st_->inner->Start(std::move(src)) : Fail("output lost");
    }
    std::optional<Error> Lost() override {
      std::lock_guard lock(st_->mu);
      return st_->lost;
    }
    std::stop_token LostToken() override { return st_->lostSrc.get_token(); }

  private:
    std::shared_ptr<lossState> st_;
  };

public:
  explicit flakyDevice(std::shared_ptr<AudioDevice> real) : real_(std::move(real)) {}
  Result<std::unique_ptr<AudioOutput>> Open(int rate, int frames) override {
    ++opens;
    lastRate = rate;
    lastFrames = frames;
    if (broken) return Fail(Error("Device unavailable", ErrorCode::Unavailable));
    auto out = real_->Open(rate, frames);
    if (!out) return Fail(out.error());
    auto st = std::make_shared<lossState>();
    st->inner = std::move(*out);
    {
      std::lock_guard lock(mu_);
      states_.push_back(st);
    }
    return std::make_unique<losableOutput>(std::move(st));
  }
  void Lose() {
    std::vector<std::shared_ptr<lossState>> all;
    {
      std::lock_guard lock(mu_);
      all = states_;
    }
    for (auto& st : all) st->lose();
  }
  std::atomic<bool> broken{false};
  std::atomic<int> opens{0};
  std::atomic<int> lastRate{0}, lastFrames{0};

private:
  std::shared_ptr<AudioDevice> real_;
  std::mutex mu_;
  std::vector<std::shared_ptr<lossState>> states_;
};

// The self-update controller's two calls, as the player sees them.
class fakeUpdate : public SelfUpdate {
public:
  bool Ready() override { return ready; }
  bool TryHandoff() override {
    ++tries;
    return ready && handoffWorks;
  }
  std::atomic<bool> ready{false};
  std::atomic<bool> handoffWorks{true};
  std::atomic<int> tries{0};
};

inline core::Decision decisionOf(core::MediaSchedule m, core::SelectionSource src, int64_t reservation) {
  core::Decision d;
  d.Media = std::move(m);
  d.Source = src;
  d.Reservation.ID = reservation;
  d.Reservation.MediaID = d.Media.ID;
  d.Reservation.Source = src;
  return d;
}

struct rig {
  rig() {
    auto opened = openRadioDB(dir.Path(), testing::TestKey(3));
    EXPECT_TRUE(opened) << opened.error().Text();
    db = opened->db;
    if (db) db->SetDeviceUID("TEST-UID");
    catalog = NewCatalog(dir / "media", testing::TestKey(3), db);
    // The hub's trusted time: hubMs, anchored as if the server had sent it.
    // It counts on with the test's clock.
    auto tc = std::make_shared<TrustedClock>([this] { return hubMs.load(); }, [this] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(clock->Now().time_since_epoch()).count();
    });
    hub = std::make_shared<ProgramHub>(tc);
    auto t = NewRadioLog(dir.Path(), "TEST-UID", [this] {
      std::function<void()> f;
      {
        std::lock_guard lock(hookMu);
        f = std::exchange(onNextTrace, nullptr);
      }
      if (f) f();
      return LocalNow();
    });
    EXPECT_TRUE(t) << t.error().Text();
    if (t) trace = *t;
  }
  ~rig() {
    player.reset();
    if (db) db->Close();
  }

  // `device`, whose outputs pace themselves by the rig's clock, telling the
  // clock about their threads (see clockedDevice).
  std::shared_ptr<AudioDevice> onTheClock(std::shared_ptr<AudioDevice> device) {
    return std::make_shared<clockedDevice>(std::move(device), clock);
  }

  // Sets the trusted now; the clock counts as anchored by the server.
  void setNow(const Time& t) {
    hubMs = t.UnixMilli();
    hub->Clock()->OnServerTime(t.UnixMilli());
  }

  void bind(int64_t store = 12) {
    ASSERT_TRUE(db->Server().SaveServerIdentity({store, "Loja Centro", 3, "Rede Sul"}));
  }

  std::shared_ptr<Player> make(std::shared_ptr<AudioDevice> device = nullptr) {
    player = NewPlayer("https://stream.example/loja", catalog, hub, trace, db);
    player->SetClock(clock);
    if (!device) device = onTheClock(NewNullDevice(clock));
    player->SetAudioDevice(std::move(device));
    return player;
  }

  // Publishes bytes as the container of a media ID.
  void publish(int64_t id, const std::vector<uint8_t>& bytes) {
    std::string data(bytes.begin(), bytes.end());
    std::string checksum = fmt::format("{:032x}", id);
    BytesReader in(data);
    auto r = catalog->Publish(id, "music", fmt::format("m{}.mp3", id), checksum,
                              identityFromFile(id, checksum, "m.mp3", "https://x"), in, "");
    ASSERT_TRUE(r) << r.error().Text();
  }
  void publishTone(int64_t id, double hz, double seconds, int rate = 44100) {
    publish(id, audiotest::mp3Bytes(rate, audiotest::toneFrames(rate, {{hz, seconds, 0.5}})));
  }

  // The play-log rows in the order they were queued.
  std::vector<PlayLogRow> rows() {
    auto out = db->Queues().ListPlayLogs();
    std::sort(out.begin(), out.end(), [](const PlayLogRow& a, const PlayLogRow& b) { return a.ID < b.ID; });
    return out;
  }

  // Every event of this name in session.jsonl, in order.
  std::vector<nlohmann::json> events(std::string_view name) {
    std::ifstream in(trace.Dir() + "/session.jsonl");
    std::vector<nlohmann::json> out;
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == name) out.push_back(j);
    }
    return out;
  }

  // Runs once, on the thread of the next trace event, before it is written.
  void atNextTrace(std::function<void()> f) {
    std::lock_guard lock(hookMu);
    onNextTrace = std::move(f);
  }

  testing::TempDir dir;
  std::mutex hookMu;
  std::function<void()> onNextTrace;
  std::shared_ptr<RadioDB> db;
  std::shared_ptr<Catalog> catalog;
  std::atomic<int64_t> hubMs{0};
  std::shared_ptr<ProgramHub> hub;
  RadioLog trace;
  std::shared_ptr<stepClock> clock = std::make_shared<stepClock>();
  std::shared_ptr<Player> player;
};

inline ServerMediaFile mediaFile(int64_t id, std::string kind, std::vector<std::string> tags = {}) {
  ServerMediaFile f;
  f.ID = id;
  f.Kind = std::move(kind);
  f.Filename = fmt::format("m{}.mp3", id);
  f.Tags = std::move(tags);
  f.DurationSec = 1;
  return f;
}

}  // namespace radio::playertest
