#pragma once

// The audio output the sound path plays through. The device (PortAudio on
// Linux; WASAPI could slot in on Windows) lives in platform code; the null
// and WAV-file outputs here serve tests and machines without sound.

#include <memory>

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
};

class AudioDevice {
public:
  virtual ~AudioDevice() = default;
  // Opens the output at `sampleRate` with buffers of `bufferFrames` frames.
  virtual Result<std::unique_ptr<AudioOutput>> Open(int sampleRate, int bufferFrames) = 0;
};

}  // namespace radio
