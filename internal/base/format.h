#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/base/error.h"
#include "internal/base/time.h"

namespace radio {

// The logs and traces print values the way the original tooling did, with
// the conventions of Go's fmt: %q quotes a text, %v prints a value plainly.

// %q of a text: double quotes, Go escapes (\a \b \f \n \r \t \v \\ \"),
// printable Unicode kept, other runes as \xNN, \uNNNN or \UNNNNNNNN, each
// byte of invalid UTF-8 as \xNN.
std::string GoQuote(std::string_view s);

// %v of a float64: shortest representation, exponent form ("1e+06",
// "1.5e-05") when the exponent is below -4 or at least 6; "+Inf", "-Inf", "NaN".
std::string GoFloat(double v);
// %v of a duration: "1.5s", "2m0s", "150ms", "0s".
std::string GoDuration(Duration d);
// %v of an instant: "2006-01-02 15:04:05.999999999 -0700 -03".
std::string GoTime(const Time& t);

inline std::string GoValue(std::string_view s) { return std::string(s); }
inline std::string GoValue(const char* s) { return std::string(s); }
inline std::string GoValue(const std::string& s) { return s; }
inline std::string GoValue(bool b) { return b ? "true" : "false"; }
inline std::string GoValue(double v) { return GoFloat(v); }
inline std::string GoValue(float v) { return GoFloat(static_cast<double>(v)); }
template <std::integral I>
  requires(!std::same_as<I, bool>)
std::string GoValue(I v) { return std::to_string(v); }
inline std::string GoValue(const Error& e) { return e.Text(); }
inline std::string GoValue(Duration d) { return GoDuration(d); }
inline std::string GoValue(const Time& t) { return GoTime(t); }

}  // namespace radio
