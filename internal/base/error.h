#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace radio {

// An error is a value: its text, an optional short machine code ("invalid",
// "unavailable", ...) for the page and the server, and the error it wraps.
class Error {
public:
  Error() = default;
  explicit Error(std::string text, std::string code = {})
      : text_(std::move(text)), code_(std::move(code)) {}

  // The full text, the caller's steps in front: "download piper: timeout".
  const std::string& Text() const { return text_; }
  // The first machine code found from the outermost error inwards.
  std::string_view Code() const;
  // The wrapped error, or null.
  const Error* Cause() const { return cause_.get(); }
  // The innermost error of the chain (this one when nothing is wrapped).
  const Error& Root() const;
  // True when this error or one it wraps carries the code.
  bool Is(std::string_view code) const;

  // Puts the caller's step in front and keeps this error as the cause.
  Error Wrap(std::string_view step) const;
  Error WithCode(std::string code) const;

private:
  std::string text_;
  std::string code_;
  std::shared_ptr<const Error> cause_;
};

template <class T = void>
using Result = std::expected<T, Error>;

// Shorthands for returning failures: `return Fail("bad length");`,
// `return Fail("invalid", "bad length {}", n);`.
inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> Fail(std::string text) { return Fail(Error(std::move(text))); }
template <class... Args>
std::unexpected<Error> Failf(fmt::format_string<Args...> f, Args&&... args) {
  return Fail(Error(fmt::format(f, std::forward<Args>(args)...)));
}
template <class... Args>
std::unexpected<Error> FailCode(std::string code, fmt::format_string<Args...> f, Args&&... args) {
  return Fail(Error(fmt::format(f, std::forward<Args>(args)...), std::move(code)));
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
