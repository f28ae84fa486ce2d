#include "playback/container_bytes.h"

namespace radio {
namespace {

class containerBytes : public ByteSource {
public:
  explicit containerBytes(std::unique_ptr<containerReader> r) : r_(std::move(r)) {}
  ~containerBytes() override { (void)Close(); }

  Result<size_t> ReadAt(std::span<uint8_t> buffer, int64_t offset) override {
    if (closed_) return Fail("read of closed container");
    ReadResult rr = r_->ReadAt(buffer, offset);
    // Bytes before a failing chunk are delivered; the next read, which
    // starts at that chunk, reports its error.
    if (rr.error && rr.count == 0) return Fail(*rr.error);
    return rr.count;
  }
  int64_t Size() override { return r_->Size(); }
  Result<> Close() override {
    if (closed_) return {};
    closed_ = true;
    return r_->Close();
  }

private:
  std::unique_ptr<containerReader> r_;
  bool closed_ = false;
};

}  // namespace

std::unique_ptr<ByteSource> ContainerBytes(std::unique_ptr<containerReader> reader) {
  return std::make_unique<containerBytes>(std::move(reader));
}

}  // namespace radio
