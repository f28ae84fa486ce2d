#include "playback/container_bytes.h"

#include <gtest/gtest.h>

#include "playback/audio_fixtures_test.h"
#include "playback/decoders.h"
#include "testing/flip_byte.h"
#include "testing/test_key.h"

namespace radio {
namespace {

const ContainerKey kKey = testing::TestKey();

std::string store(const testing::TempDir& dir, const std::vector<uint8_t>& data) {
  std::string path = dir / "item.qvr";
  BytesReader in(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  auto w = writeContainer(path, in, kKey, "", identityFromFile(7, "v1", "", ""), kMediaContainerLimit);
  EXPECT_TRUE(w) << w.error().Text();
  return path;
}

Result<std::unique_ptr<Decoder>> openMP3(const std::string& path) {
  auto c = openContainer(path, kKey);
  if (!c) return Fail(c.error());
  return NewMP3Decoder(ContainerBytes(std::make_unique<containerReader>(std::move(*c))));
}

TEST(ContainerBytes, DecodesWhatTheContainerHolds) {
  testing::TempDir dir;
  auto mp3 = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{440, 3.0, 0.5}}));
  auto fromMemory = NewMP3Decoder(MemoryBytes(mp3));
  auto fromContainer = openMP3(store(dir, mp3));
  ASSERT_TRUE(fromMemory);
  ASSERT_TRUE(fromContainer) << fromContainer.error().Text();
  EXPECT_EQ((*fromContainer)->Length(), (*fromMemory)->Length());
  EXPECT_EQ(audiotest::drain(**fromContainer), audiotest::drain(**fromMemory));
  EXPECT_FALSE((*fromContainer)->Err());
}

TEST(ContainerBytes, DamagedChunkEndsTheStreamWithItsError) {
  testing::TempDir dir;
  // Longer than two 64 KiB chunks, so the damage sits in the middle.
  auto mp3 = audiotest::mp3Bytes(44100, audiotest::toneFrames(44100, {{440, 12.0, 0.5}}));
  ASSERT_GT(mp3.size(), 2u * 65536);
  std::string path = store(dir, mp3);
  // Inside the second chunk.
  ASSERT_TRUE(testing::FlipByte(path, 160 + 65536 + 16 + 1000));
  auto d = openMP3(path);
  ASSERT_TRUE(d) << d.error().Text();
  auto out = audiotest::drain(**d);
  EXPECT_GT(out.size(), 0u);
  EXPECT_LT(out.size(), static_cast<size_t>((*d)->Length()));
  ASSERT_TRUE((*d)->Err()) << "a damaged item must not pass for a completed one";
}

}  // namespace
}  // namespace radio
