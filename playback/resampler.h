#pragma once

#include <memory>

#include "internal/base/error.h"
#include "playback/sample_source.h"

namespace radio {

// The quality the sound path converts with. libsoxr's recipe 3 is its
// 16-bit quality: cheap enough for the output thread, clean for speakers.
inline constexpr int kResampleQuality = 3;

// A source that converts `src` from `fromRate` to `toRate` frames per second
// (the ratio fromRate ÷ toRate) with libsoxr. The converter's own error, or
// else the source's, is its error.
Result<std::shared_ptr<SampleSource>> NewResampler(std::shared_ptr<SampleSource> src, int fromRate,
                                                   int toRate, int quality = kResampleQuality);

}  // namespace radio
