#pragma once

#include <memory>

#include "playback/byte_source.h"
#include "storage/container.h"

namespace radio {

// A media container's plaintext as a decoder's byte stream. Closing the
// stream closes the container.
std::unique_ptr<ByteSource> ContainerBytes(std::unique_ptr<containerReader> reader);

}  // namespace radio
