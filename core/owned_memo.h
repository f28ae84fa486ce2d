#pragma once

// A memo that belongs to the one object holding it: a copy of the object
// starts without one (the memo describes what its owner was asked, and an
// owner is used by one thread at a time), and it is made on first use.

#include <memory>

namespace core {

template <class T>
class OwnedMemo {
public:
  OwnedMemo() = default;
  OwnedMemo(const OwnedMemo&) {}
  OwnedMemo(OwnedMemo&&) noexcept {}
  OwnedMemo& operator=(const OwnedMemo&) {
    memo_.reset();
    return *this;
  }
  OwnedMemo& operator=(OwnedMemo&&) noexcept {
    memo_.reset();
    return *this;
  }

  T& get() const {
    if (!memo_) memo_ = std::make_unique<T>();
    return *memo_;
  }

private:
  mutable std::unique_ptr<T> memo_;
};

}  // namespace core
