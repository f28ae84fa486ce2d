#pragma once

// Outputs of our own, paced by an OutputClock: one buffer per buffer period.

#include <memory>
#include <string>

#include "playback/audio_output.h"
#include "playback/output_clock.h"

namespace radio {

// Pulls and discards.
std::shared_ptr<AudioDevice> NewNullDevice(std::shared_ptr<OutputClock> clock);
// Pulls and writes every frame to a 32-bit float stereo WAV file at `path`,
// made when the output opens and complete once it is destroyed.
std::shared_ptr<AudioDevice> NewWavFileDevice(std::string path, std::shared_ptr<OutputClock> clock);

}  // namespace radio
