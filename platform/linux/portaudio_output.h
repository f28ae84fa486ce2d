#pragma once

#include <memory>

#include "playback/audio_output.h"

namespace radio {

// The computer's default output device through PortAudio. An output pulls
// its source on a thread of its own and writes 32-bit float stereo.
std::shared_ptr<AudioDevice> NewPortAudioDevice();

}  // namespace radio
