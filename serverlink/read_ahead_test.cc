#include "serverlink/read_ahead.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "testing/eventually.h"

namespace radio {
namespace {

// Hands out `data` in answers of at most `step` bytes, then its end or, when
// `fail` is set, an error after the last byte.
class steppedSource : public ByteReader {
public:
  steppedSource(std::string data, size_t step, bool fail) : data_(std::move(data)), step_(step), fail_(fail) {}
  ReadResult Read(std::span<uint8_t> buffer) override {
    ReadResult r;
    r.count = std::min({step_, buffer.size(), data_.size() - off_});
    std::copy_n(data_.data() + off_, r.count, buffer.data());
    off_ += r.count;
    if (off_ == data_.size()) {
      if (fail_) r.error = Error("connection reset by peer");
      else r.eof = true;
    }
    return r;
  }

private:
  std::string data_;
  size_t step_;
  bool fail_;
  size_t off_ = 0;
};

std::string pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 31 + i / 251) & 0xFF);
  return s;
}

// Everything the reader gives, until its end or its error.
std::string drain(ByteReader& r, size_t chunk, std::optional<Error>* err) {
  std::string out;
  std::vector<uint8_t> buf(chunk);
  for (;;) {
    ReadResult got = r.Read(buf);
    out.append(reinterpret_cast<const char*>(buf.data()), got.count);
    if (got.error) {
      *err = got.error;
      return out;
    }
    if (got.eof) return out;
  }
}

TEST(ReadAhead, PassesEveryByteInOrderThenTheEndOrTheError) {
  struct Case {
    size_t size, sourceStep, readChunk;
    bool fail;
  } cases[] = {
      {0, 1000, 4096, false},                  // an empty body
      {1, 1, 1, false},                        // one byte
      {3 << 20, 16384, 65536, false},          // a body larger than the lead, TLS-record answers
      {(1 << 20) + 7, 7, 65536, false},        // tiny answers fill whole pieces
      {1 << 20, 1 << 20, 1000, false},         // one large answer, small reads
      {700000, 65536, 65536, true},            // the wire fails after its last byte
      {0, 1, 4096, true},                      // the wire fails before any byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " step " << c.sourceStep << " read " << c.readChunk);
    const std::string data = pattern(c.size);
    steppedSource src(data, c.sourceStep, c.fail);
    readAhead r(src, size_t{1} << 20, nullptr);
    std::optional<Error> err;
    EXPECT_EQ(drain(r, c.readChunk, &err), data);
    ASSERT_EQ(err.has_value(), c.fail);
    if (c.fail) {
      EXPECT_EQ(err->Text(), "connection reset by peer");
    }
  }
}

// A wire that gives a few bytes and then waits until it is stopped, as a
// stalled transfer waits until its context is cancelled.
class stallingSource : public ByteReader {
public:
  ReadResult Read(std::span<uint8_t> buffer) override {
    std::unique_lock lock(mu_);
    if (!gave_) {
      gave_ = true;
      buffer[0] = 'x';
      return ReadResult{.count = 1};
    }
    waiting_ = true;
    cv_.wait(lock, [&] { return stopped_; });
    return ReadResult{.error = Error("context canceled")};
  }
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  bool waiting() {
    std::lock_guard lock(mu_);
    return waiting_;
  }

private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool gave_ = false, waiting_ = false, stopped_ = false;
};

TEST(ReadAhead, AWriterThatGivesUpStopsTheWireItWaitsOn) {
  stallingSource src;
  std::atomic<int> stops{0};
  {
    readAhead r(src, size_t{1} << 20, [&] {
      ++stops;
      src.stop();
    });
    ASSERT_TRUE(eventually([&] { return src.waiting(); }));
    // The writer leaves without reading: the reader must not wait for a wire
    // that may never deliver again.
  }
  EXPECT_EQ(stops.load(), 1);
}

}  // namespace
}  // namespace radio
