// The sound path's costs: a whole three-minute item through the chain the
// output thread pulls (container read, MP3 decode, meter, rate conversion,
// mixer), measured as a multiple of real time; and one output pull of 50 ms
// of frames, with its 99th percentile.

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "playback/container_bytes.h"
#include "playback/decoders.h"
#include "playback/meter.h"
#include "playback/mixer.h"
#include "playback/notify_streamer.h"
#include "playback/playback_timing.h"
#include "storage/container.h"
#include "storage/radio_db.h"
#include "testing/tempdir.h"
#include "testing/test_key.h"

namespace radio {
namespace {

constexpr int kFileRate = 44100;
constexpr int kOutputRate = 48000;  // a converted item: the dearer path
constexpr double kItemSeconds = 180;

// A three-minute 44.1 kHz MP3 of a few moving tones, kept in a container;
// made once per run.
struct Item {
  testing::TempDir dir;
  std::string path = dir / "item.qvr";
  std::vector<uint8_t> mp3;

  Item() {
    std::string wav = dir / "item.wav", mp3Path = dir / "item.mp3";
    SF_INFO info{};
    info.samplerate = kFileRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* sf = sf_open(wav.c_str(), SFM_WRITE, &info);
    std::vector<double> pcm;
    auto n = static_cast<size_t>(kItemSeconds * kFileRate);
    pcm.reserve(2 * n);
    for (size_t i = 0; i < n; ++i) {
      double t = static_cast<double>(i) / kFileRate;
      double l = 0.3 * std::sin(2 * std::numbers::pi * (220 + 30 * std::sin(t)) * t) +
                 0.2 * std::sin(2 * std::numbers::pi * 1320 * t);
      double r = 0.3 * std::sin(2 * std::numbers::pi * 330 * t) +
                 0.1 * std::sin(2 * std::numbers::pi * (2000 + 500 * std::sin(0.3 * t)) * t);
      pcm.push_back(l);
      pcm.push_back(r);
    }
    sf_writef_double(sf, pcm.data(), static_cast<sf_count_t>(n));
    sf_close(sf);
    std::string cmd = "lame --quiet -b 192 '" + wav + "' '" + mp3Path + "'";
    if (std::system(cmd.c_str()) != 0) std::abort();
    std::ifstream f(mp3Path, std::ios::binary);
    mp3.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    BytesReader in(std::string_view(reinterpret_cast<const char*>(mp3.data()), mp3.size()));
    if (!writeContainer(path, in, testing::TestKey(), "", identityFromFile(1, "bench", "", ""),
                        kMediaContainerLimit)) {
      std::abort();
    }
  }
};

Item& item() {
  static Item it;
  return it;
}

// The radio chain as the player builds it, in the mixer's radio slot.
struct Chain {
  std::shared_ptr<mixer> mix = newMixer();
  std::shared_ptr<doneSignal> done = std::make_shared<doneSignal>();
  std::shared_ptr<meter> m;

  Chain() {
    auto c = openContainer(item().path, testing::TestKey());
    if (!c) std::abort();
    auto dec = NewMP3Decoder(ContainerBytes(std::make_unique<containerReader>(std::move(*c))));
    if (!dec) std::abort();
    m = newMeter(std::shared_ptr<Decoder>(std::move(*dec)));
    auto matched = matchSpeakerRate(m, kFileRate, kOutputRate);
    if (!matched) std::abort();
    mix->setScale(0.85);
    mix->setDuck(0.5);
    mix->setRadio(std::make_shared<notifyStreamer>(matched->first, done));
  }
};

constexpr size_t kPullFrames = kOutputRate / 20;  // 50 ms

void BM_WholeItemThroughTheChain(benchmark::State& state) {
  item();
  std::vector<Frame> buf(kPullFrames);
  double seconds = 0;
  for (auto _ : state) {
    Chain chain;
    while (!chain.done->Closed()) {
      chain.mix->Stream(buf);
      benchmark::DoNotOptimize(buf.data());
    }
    seconds += kItemSeconds;
  }
  state.counters["x_real_time"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WholeItemThroughTheChain)->Unit(benchmark::kMillisecond)->UseRealTime();

// Writes to a real database in a loop (each write a whole write-back of the
// encrypted file) until stopped.
struct BackgroundWriteBacks {
  testing::TempDir dir;
  std::shared_ptr<RadioDB> db;
  std::jthread writer;

  BackgroundWriteBacks() {
    auto opened = openRadioDB(dir.Path(), testing::TestKey());
    if (!opened) std::abort();
    db = opened->db;
    // About a megabyte of play-log history, so each write-back has weight.
    for (int i = 0; i < 2000; ++i) {
      PlayLogRow row;
      row.MediaID = std::to_string(i);
      row.Filename = std::string(400, 'x');
      (void)db->Queues().EnqueuePlayLog(row);
    }
    writer = std::jthread([this](std::stop_token stop) {
      for (int64_t i = 1; !stop.stop_requested(); ++i) (void)db->Server().SaveLastContact(i);
    });
  }
  ~BackgroundWriteBacks() {
    writer.request_stop();
    writer.join();
    db->Close();
  }
};

// One output pull while an item plays and an overlay speaks over it; with
// argument 1, while another thread writes the database back again and again.
void BM_OutputPull(benchmark::State& state) {
  item();
  std::unique_ptr<BackgroundWriteBacks> writes;
  if (state.range(0) == 1) writes = std::make_unique<BackgroundWriteBacks>();
  std::vector<Frame> buf(kPullFrames);
  std::vector<double> micros;
  auto chain = std::make_unique<Chain>();
  auto overlay = [&] {
    auto d = NewMP3Decoder(MemoryBytes(item().mp3));
    if (!d) std::abort();
    chain->mix->setOverlay(std::shared_ptr<Decoder>(std::move(*d)));
  };
  overlay();
  for (auto _ : state) {
    if (chain->done->Closed()) {
      state.PauseTiming();
      chain = std::make_unique<Chain>();
      overlay();
      state.ResumeTiming();
    }
    auto t0 = std::chrono::steady_clock::now();
    chain->mix->Stream(buf);
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(buf.data());
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    state.counters["max_us"] = micros.back();
  }
}
BENCHMARK(BM_OutputPull)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Iterations(20000);

}  // namespace
}  // namespace radio
