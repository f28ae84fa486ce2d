#pragma once

// Every stage of the sound path (decoders, converter, meter, notify stage,
// mixer) is a sample source: the output thread pulls stereo frames through
// the chain, one buffer at a time.

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "internal/base/error.h"

namespace radio {

// One stereo frame: left then right, nominal range -1 to 1.
using Frame = std::array<double, 2>;
static_assert(sizeof(Frame) == 2 * sizeof(double), "frames are read as interleaved doubles");

// What one pull delivered: `frames` filled from the start of the buffer, and
// `more` false once the source has ended and will give no more.
struct Pulled {
  size_t frames = 0;
  bool more = true;
};

class SampleSource {
public:
  virtual ~SampleSource() = default;
  // Fills up to buffer.size() frames.
  virtual Pulled Pull(std::span<Frame> buffer) = 0;
  // The error that ended the source, if any.
  virtual std::optional<Error> Err() = 0;
};

// A decoded stream: the rate of its file and its whole length in frames.
// Destroying it closes the byte stream it reads.
class Decoder : public SampleSource {
public:
  virtual int SampleRate() const = 0;
  virtual int64_t Length() const = 0;
};

}  // namespace radio
