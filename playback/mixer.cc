#include "playback/mixer.h"

#include <algorithm>
#include <vector>

namespace radio {

mixer::mixer() : scratch(kScratchFrames) {}

std::shared_ptr<mixer> newMixer() { return std::make_shared<mixer>(); }

void mixer::setScale(double x) {
  std::lock_guard lock(mu);
  scale = std::max(x, kMinGain);
}

void mixer::setDuck(double x) {
  std::lock_guard lock(mu);
  duck = std::max(x, kMinGain);
}

void mixer::waitUnusedLocked(std::unique_lock<std::mutex>& lock, const SampleSource* old) {
  if (old == nullptr || !pulling || (pullRadio != old && pullOverlay != old)) return;
  uint64_t gen = pullGen;
  pullDone.wait(lock, [&] { return !pulling || pullGen != gen; });
}

void mixer::setRadio(std::shared_ptr<SampleSource> src) {
  std::shared_ptr<SampleSource> old;
  {
    std::unique_lock lock(mu);
    old = std::exchange(radio, std::move(src));
    waitUnusedLocked(lock, old.get());
  }
  // `old` goes here, on the caller's task, not on the output thread.
}

void mixer::setOverlay(std::shared_ptr<SampleSource> src) {
  std::shared_ptr<SampleSource> old;
  {
    std::unique_lock lock(mu);
    old = std::exchange(overlay, std::move(src));
    waitUnusedLocked(lock, old.get());
  }
}

void mixer::clearOverlay(const std::shared_ptr<SampleSource>& src) {
  std::shared_ptr<SampleSource> old;
  {
    std::unique_lock lock(mu);
    if (!src) return;
    if (overlay == src) old = std::exchange(overlay, nullptr);
    // Also when the pull itself just emptied the slot: it may still hold
    // the chain.
    waitUnusedLocked(lock, src.get());
  }
}

std::shared_ptr<SampleSource> mixer::radioSlot() {
  std::lock_guard lock(mu);
  return radio;
}

std::shared_ptr<SampleSource> mixer::overlaySlot() {
  std::lock_guard lock(mu);
  return overlay;
}

Pulled mixer::Stream(std::span<Frame> out) {
  std::fill(out.begin(), out.end(), Frame{0, 0});
  std::shared_ptr<SampleSource> r, o;
  double sc = 1, dk = 1;
  {
    std::lock_guard lock(mu);
    r = radio;
    o = overlay;
    sc = scale;
    dk = duck;
    pulling = true;
    ++pullGen;
    pullRadio = r.get();
    pullOverlay = o.get();
  }
  if (sc <= 0) sc = 1;
  if (dk <= 0) dk = 1;

  // Sources are pulled through the preallocated scratch buffer, a chunk at
  // a time when the output asks for more than it holds: nothing is
  // allocated on the output thread.
  const double g = dk * sc;
  bool radioEnded = false;
  bool overlayEnded = false;
  for (size_t at = 0; at < out.size(); at += scratch.size()) {
    std::span<Frame> part = out.subspan(at, std::min(scratch.size(), out.size() - at));
    std::span<Frame> buf(scratch.data(), part.size());
    if (r && !radioEnded) {
      Pulled p = r->Pull(buf);
      for (size_t i = 0; i < std::min(p.frames, part.size()); ++i) {
        part[i][0] += buf[i][0] * g;
        part[i][1] += buf[i][1] * g;
      }
      radioEnded = !p.more;
    }
    if (o && !overlayEnded) {
      Pulled p = o->Pull(buf);
      for (size_t i = 0; i < std::min(p.frames, part.size()); ++i) {
        part[i][0] += buf[i][0] * sc;
        part[i][1] += buf[i][1] * sc;
      }
      overlayEnded = !p.more;
    }
  }
  for (Frame& f : out) {
    f[0] = clampSample(f[0]);
    f[1] = clampSample(f[1]);
  }

  // Our references go before the pull counts as over, so a setter that
  // waited for it holds the last one of the chain it replaced.
  const SampleSource* pulledOverlay = o.get();
  r.reset();
  o.reset();
  // An ended overlay leaves its slot unless another one was set meanwhile.
  // Its chain is let go before the pull counts as over, outside the lock.
  if (overlayEnded) {
    std::shared_ptr<SampleSource> finished;
    {
      std::lock_guard lock(mu);
      if (overlay.get() == pulledOverlay) finished = std::exchange(overlay, nullptr);
    }
  }
  {
    std::lock_guard lock(mu);
    pulling = false;
    pullRadio = nullptr;
    pullOverlay = nullptr;
  }
  pullDone.notify_all();
  return {out.size(), true};
}

}  // namespace radio
