#include "internal/base/format.h"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "internal/base/unicode.h"

namespace radio {

namespace {

// Go's notion of a printable rune: letters, marks, numbers, punctuation,
// symbols and the ASCII space.
bool goPrintable(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER: case U_OTHER_LETTER:
    case U_NON_SPACING_MARK: case U_ENCLOSING_MARK: case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER: case U_LETTER_NUMBER: case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION: case U_DASH_PUNCTUATION: case U_START_PUNCTUATION:
    case U_END_PUNCTUATION: case U_INITIAL_PUNCTUATION: case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL: case U_CURRENCY_SYMBOL: case U_MODIFIER_SYMBOL: case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    bool invalid = r.c == 0xFFFD && r.size == 1 && s.substr(i, 3) != "\xEF\xBF\xBD";
    if (invalid) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned char>(s[i]));
      i += 1;
      continue;
    }
    i += r.size;
    char32_t c = r.c;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (goPrintable(c)) {
      AppendRune(out, c);
      continue;
    }
    switch (c) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (c < ' ' || c == 0x7F) {
      fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(c));
    } else if (c < 0x10000) {
      fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(c));
    } else {
      fmt::format_to(std::back_inserter(out), "\\U{:08x}", static_cast<unsigned>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string GoFloat(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  auto e = sci.find('e');
  int exp = std::stoi(sci.substr(e + 1));
  if (exp < -4 || exp >= 6) return sci;
  res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

namespace {

// Writes v / 10^prec's fraction (".125") in front of `tail`, without trailing
// zeros, and gives the integer part.
uint64_t fracPart(std::string& frac, uint64_t v, int prec) {
  std::string digits;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int d = static_cast<int>(v % 10);
    print = print || d != 0;
    if (print) digits.insert(digits.begin(), static_cast<char>('0' + d));
    v /= 10;
  }
  frac = print ? "." + digits : "";
  return v;
}

}  // namespace

std::string GoDuration(Duration d) {
  int64_t n = d.count();
  bool neg = n < 0;
  uint64_t u = neg ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  std::string frac;
  if (u < 1'000'000'000ULL) {
    if (u == 0) return "0s";
    std::string unit;
    int prec;
    if (u < 1'000ULL) {
      prec = 0;
      unit = "ns";
    } else if (u < 1'000'000ULL) {
      prec = 3;
      unit = "\u00B5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    u = fracPart(frac, u, prec);
    out = std::to_string(u) + frac + unit;
  } else {
    u = fracPart(frac, u, 9);
    std::string secs = std::to_string(u % 60) + frac + "s";
    u /= 60;
    if (u > 0) {
      secs = std::to_string(u % 60) + "m" + secs;
      u /= 60;
      if (u > 0) secs = std::to_string(u) + "h" + secs;
    }
    out = secs;
  }
  return neg ? "-" + out : out;
}

std::string GoTime(const Time& t) {
  CivilFields f = t.Fields();
  std::string out = fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}", f.year, f.month, f.day, f.hour,
                                f.minute, f.second);
  if (f.nanosecond != 0) {
    std::string frac = fmt::format("{:09d}", f.nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  int off = f.offset_seconds;
  int a = off < 0 ? -off : off;
  out += fmt::format(" {}{:02d}{:02d}", off < 0 ? '-' : '+', a / 3600, (a / 60) % 60);
  std::string abbr = t.Location().Cctz().lookup(cctz::time_point<cctz::seconds>(cctz::seconds(t.UnixSeconds()))).abbr;
  out += " " + abbr;
  return out;
}

}  // namespace radio
