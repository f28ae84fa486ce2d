#pragma once

// Progress of media download runs and the "sync" snapshot the page shows.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "protocol/mediafile.h"
#include "storage/container.h"

namespace radio {

// One progress view; serialised to the page with these keys in this order.
struct dlSnap {
  bool Active = false;
  int64_t Done = 0;
  int64_t Total = 0;
  int64_t Fail = 0;
  int64_t Remain = 0;
  std::string Name;
  int64_t Bytes = 0;
  double Speed = 0;
  double ETASec = 0;
  int64_t RadioDone = 0;
  int64_t RadioTotal = 0;
  int64_t DeskDone = 0;
  int64_t DeskTotal = 0;

  friend bool operator==(const dlSnap&, const dlSnap&) = default;
};

nlohmann::ordered_json toJSON(const dlSnap& s);

// The live state of one download run. Written by the run's task, read by
// the page's state feed; every operation takes the one lock.
class dlProgress {
public:
  using Clock = std::chrono::steady_clock;
  using NowFn = std::function<Clock::time_point()>;

  dlProgress() : now_(Clock::now) {}
  explicit dlProgress(NowFn now) : now_(std::move(now)) {}

  void begin(int64_t files);
  void file(std::string_view name);
  void addBytes(int64_t n);
  void finishFile(bool ok);
  void end();
  dlSnap snap() const;

private:
  NowFn now_;
  mutable std::mutex mu_;
  bool active_ = false;
  int64_t done_ = 0, total_ = 0, fail_ = 0, nBytes_ = 0;
  std::string name_;
  std::optional<Clock::time_point> started_;
};

// The radio's and the desk panel's live runs as one.
dlSnap mergeDL(const dlSnap& radio, const dlSnap& desk);
// The page's "sync": both inventories with the merged live runs.
dlSnap composeCacheSync(const dlSnap& radioInv, const dlSnap& deskInv, const dlSnap& radioLive,
                        const dlSnap& deskLive);

// Kinds the radio keeps in its catalog: empty, or (trimmed, lower-cased)
// spot, event, music, musica, musical, audioads, comercial, live_trigger.
bool isCacheableKind(std::string_view kind);
// A media entry that downloads and the inventory count: cacheable kind, a
// URL and an id above 0.
bool takesPart(const ServerMediaFile& f);

// Passes reads through and reports each positive count.
class countReader : public ByteReader {
public:
  countReader(ByteReader& r, std::function<void(int64_t)> fn) : r_(r), fn_(std::move(fn)) {}
  ReadResult Read(std::span<uint8_t> buffer) override;

private:
  ByteReader& r_;
  std::function<void(int64_t)> fn_;
};

}  // namespace radio
