#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace radio {

// The machine codes an error may carry, the whole set. The page and the
// server see them as the short English words ErrorCodeName gives; a new
// code is added here, never spelled as a literal where it is used.
enum class ErrorCode {
  None,         // "": no machine code
  Invalid,      // "invalid": bad or refused input, a document that does not decode
  NotFound,     // "not_found": a file or row that is not there
  Unavailable,  // "unavailable": a device, service or server that cannot serve now
  Canceled,     // "canceled": the caller's context was cancelled
  Deadline,     // "deadline": the caller's deadline passed
  Auth,         // "auth": data failed its authentication check (wrong key or tampered)
  Busy,         // "busy": another announcement is on the air
  RadioOff,     // "radio_off": the radio is switched off in this shop
  IO,           // "io": a read or write of the disk failed
  Stopped,      // "stopped": a transfer was stopped by its own reader
  Exists,       // "exists": the thing to create is already there (a held lock)
  Timeout,      // "timeout": an operation's own time limit ran out
  TooBig,       // "too_big": a message or body larger than its cap
};

// The wire word of a code ("" for None).
std::string_view ErrorCodeName(ErrorCode code);

// An error is a value: its text, an optional machine code for the page and
// the server, and the error it wraps.
class Error {
public:
  Error() = default;
  explicit Error(std::string text, ErrorCode code = ErrorCode::None)
      : text_(std::move(text)), code_(code) {}

  // The full text, the caller's steps in front: "download piper: timeout".
  const std::string& Text() const { return text_; }
  // The first machine code found from the outermost error inwards.
  ErrorCode Code() const;
  // The wrapped error, or null.
  const Error* Cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& Root() const;
  // True when this error or one it wraps carries the code.
  bool Is(ErrorCode code) const;

  // Puts the caller's step in front and keeps this error as the cause.
  Error Wrap(std::string_view step) const;
  Error WithCode(ErrorCode code) const;

private:
  std::string text_;
  ErrorCode code_ = ErrorCode::None;
  std::shared_ptr<const Error> cause_;
};

// A value or the error that kept it from being made. It cannot be dropped
// unread: a failure nobody looks at is a failure nobody handles. Where a
// caller deliberately goes on after a failure it says so with a comment
// and IgnoreError, never with a bare cast.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
  using Base = std::expected<T, Error>;

public:
  using Base::Base;
  using value_type = T;
  Result() = default;
  Result(const Base& b) : Base(b) {}
  Result(Base&& b) : Base(std::move(b)) {}
};

// Marks a failure that the caller has handled by going on without it.
template <class T>
void IgnoreError(const Result<T>&) {}

// Shorthands for returning failures: `return Fail("bad length");`,
// `return FailCode(ErrorCode::Invalid, "bad length {}", n);`.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error(std::move(text))); }
template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return Fail(Error(fmt::format(f, std::forward<Args>(args)...)));
}
template <class... Args>
std::unexpected<Error> FailCode(ErrorCode code, fmt::format_string<Args...> f, Args&&... args) {
  return Fail(Error(fmt::format(f, std::forward<Args>(args)...), code));
}
// Wraps a failure with the caller's step: `return Wrap("open db", r.error());`.
inline std::unexpected<Error> Wrap(std::string_view step, const Error& cause) {
  return Fail(cause.Wrap(step));
}

}  // namespace radio

template <>
struct fmt::formatter<radio::Error> : fmt::formatter<std::string_view> {
  auto format(const radio::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};

template <>
struct fmt::formatter<radio::ErrorCode> : fmt::formatter<std::string_view> {
  auto format(radio::ErrorCode c, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(radio::ErrorCodeName(c), ctx);
  }
};
