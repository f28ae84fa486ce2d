#include "serverlink/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace radio {

namespace {
// One hand-over between the threads: large enough that it costs nothing
// beside the bytes, small enough that the writer starts early.
constexpr size_t kPiece = size_t{256} << 10;
}  // namespace

readAhead::readAhead(ByteReader& source, size_t aheadBytes, std::function<void()> stop)
    : source_(source), ahead_(std::max(aheadBytes, kPiece)), stop_(std::move(stop)) {
  thread_ = std::thread([this] { pump(); });
}

readAhead::~readAhead() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (stop_) stop_();
  thread_.join();
}

void readAhead::pump() {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      changed_.wait(lock, [&] { return stopping_ || buffered_ + kPiece <= ahead_; });
      if (stopping_) return;
    }
    // Whole pieces: a source that answers a few KiB at a time would
    // otherwise cost a hand-over and a wake-up per answer.
    piece p{std::make_unique_for_overwrite<uint8_t[]>(kPiece), 0};
    ReadResult r;
    while (p.size < kPiece) {
      r = source_.Read(std::span(p.bytes.get() + p.size, kPiece - p.size));
      p.size += std::min(r.count, kPiece - p.size);
      if (r.eof || r.error) break;
    }
    const bool last = r.eof || r.error.has_value();
    {
      std::lock_guard lock(mu_);
      if (p.size > 0) {
        buffered_ += p.size;
        pieces_.push_back(std::move(p));
      }
      error_ = std::move(r.error);
      ended_ = last;
    }
    changed_.notify_all();
    if (last) return;
  }
}

ReadResult readAhead::Read(std::span<uint8_t> buffer) {
  ReadResult out;
  std::unique_lock lock(mu_);
  changed_.wait(lock, [&] { return !pieces_.empty() || ended_; });
  while (!pieces_.empty() && out.count < buffer.size()) {
    piece& front = pieces_.front();
    const size_t n = std::min(front.size - frontOff_, buffer.size() - out.count);
    std::memcpy(buffer.data() + out.count, front.bytes.get() + frontOff_, n);
    out.count += n;
    frontOff_ += n;
    buffered_ -= n;
    if (frontOff_ == front.size) {
      pieces_.pop_front();
      frontOff_ = 0;
    }
  }
  if (pieces_.empty() && ended_) {
    // Everything the source gave is out: now its end or its failure.
    if (error_) out.error = error_;
    else out.eof = true;
  }
  lock.unlock();
  changed_.notify_all();
  return out;
}

}  // namespace radio
