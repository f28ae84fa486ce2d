#pragma once

#include <memory>

#include "playback/audio_output.h"

namespace radio {

// The computer's default output device through PortAudio. An output pulls
// its source on a thread of its own, one buffer at a time, and writes
// 32-bit float stereo to the device in periods of whole buffers: what is
// pulled is heard about two periods later.
std::shared_ptr<AudioDevice> NewPortAudioDevice();

}  // namespace radio
