#pragma once

// A reader that pulls its source on a thread of its own, a bounded number of
// bytes ahead of the caller. A media download is two costs of about the same
// size: the wire (TLS included) and the container writer (MD5, encryption,
// disk); read one after the other they add up, read side by side the slower
// one alone sets the pace.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "internal/base/thread_annotations.h"
#include "storage/container.h"

namespace radio {

// Threads: Read is called by one task at a time (the consumer); the source is
// read only by the reader's own thread from construction until it ends or is
// stopped. The source must outlive this reader. `stop` is called by the
// destructor before it joins, to cut short a source read that is waiting (for
// a download, cancel the context the request was made with); it may be empty
// when the source never blocks for long.
class readAhead : public ByteReader {
public:
  readAhead(ByteReader& source, size_t aheadBytes, std::function<void()> stop);
  ~readAhead() override;
  readAhead(const readAhead&) = delete;
  readAhead& operator=(const readAhead&) = delete;

  ReadResult Read(std::span<uint8_t> buffer) override;

private:
  void pump();

  ByteReader& source_;
  const size_t ahead_;
  std::function<void()> stop_;

  std::mutex mu_;
  std::condition_variable changed_;
  struct piece {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
  };
  // Filled pieces in order; the front one is partly read up to `frontOff_`.
  std::deque<piece> pieces_ GUARDED_BY(mu_);
  size_t frontOff_ GUARDED_BY(mu_) = 0;
  size_t buffered_ GUARDED_BY(mu_) = 0;
  bool ended_ GUARDED_BY(mu_) = false;  // the source reached its end or failed
  std::optional<Error> error_ GUARDED_BY(mu_);
  bool stopping_ GUARDED_BY(mu_) = false;
  std::thread thread_;
};

}  // namespace radio
