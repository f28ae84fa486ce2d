#pragma once

// The audio output the sound path plays through. The device (PortAudio on
// Linux; WASAPI could slot in on Windows) lives in platform code; the null
// and WAV-file outputs here serve tests and machines without sound.

#include <memory>
#include <optional>
#include <stop_token>

#include "internal/base/error.h"
#include "playback/sample_source.h"

namespace radio {

// An open output. It pulls stereo frames from one source on a thread of its
// own, one buffer at a time, from Start until it is destroyed.
class AudioOutput {
public:
  // Stops pulling and joins the thread before returning.
  virtual ~AudioOutput() = default;
  // Called once.
  virtual Result<> Start(std::shared_ptr<SampleSource> src) = 0;
  // The error with which the output gave up playing (its device or sound
  // server went away and writes kept failing); none while it plays. Once
  // lost, an output stays lost: the owner closes it and opens a new one.
  // Safe from any task.
  virtual std::optional<Error> Lost() { return std::nullopt; }
  // Stopped once the output is lost, so a task can wait for that together
  // with other things. Outputs that cannot be lost give a token that never
  // stops.
  virtual std::stop_token LostToken() { return {}; }
};

class AudioDevice {
public:
  virtual ~AudioDevice() = default;
  // Opens the output at `sampleRate` with buffers of `bufferFrames` frames.
  // A device that failed to open, or whose last output was lost, looks for
  // its devices afresh at the next call: a sound server that started or
  // restarted meanwhile is found.
  virtual Result<std::unique_ptr<AudioOutput>> Open(int sampleRate, int bufferFrames) = 0;
  // Looks for the devices ahead of the first Open, so that it opens sooner;
  // a failure is left for Open to meet. Any thread; Open waits for it.
  virtual void Prepare() {}
};

}  // namespace radio
