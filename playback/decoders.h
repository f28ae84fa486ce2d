#pragma once

// Decoders over byte streams. Each takes the stream: a decoder that cannot be
// made closes it before returning the error; a made decoder closes it when it
// is destroyed.

#include <memory>

#include "internal/base/error.h"
#include "playback/byte_source.h"
#include "playback/sample_source.h"

namespace radio {

// MPEG audio (MP3) through libmpg123; mono files come out on both channels.
Result<std::unique_ptr<Decoder>> NewMP3Decoder(std::unique_ptr<ByteSource> in);
// WAV (and whatever else libsndfile reads); mono on both channels, channels
// past the second dropped.
Result<std::unique_ptr<Decoder>> NewWAVDecoder(std::unique_ptr<ByteSource> in);

}  // namespace radio
