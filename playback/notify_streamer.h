#pragma once

#include <memory>
#include <mutex>

#include "playback/done_signal.h"
#include "playback/sample_source.h"

namespace radio {

// Passes a source through and closes `done` once, when the source reports
// its end: how the player and the announcer learn that a stream has been
// played out.
class notifyStreamer : public SampleSource {
public:
  notifyStreamer(std::shared_ptr<SampleSource> src, std::shared_ptr<doneSignal> done)
      : src(std::move(src)), done(std::move(done)) {}

  Pulled Pull(std::span<Frame> buffer) override {
    Pulled p = src->Pull(buffer);
    if (!p.more) std::call_once(once, [this] { done->Close(); });
    return p;
  }
  std::optional<Error> Err() override { return src->Err(); }

  std::shared_ptr<SampleSource> src;
  std::once_flag once;
  std::shared_ptr<doneSignal> done;
};

}  // namespace radio
