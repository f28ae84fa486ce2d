#include "internal/base/unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <vector>

namespace radio {

Rune DecodeRune(std::string_view s, size_t i) {
  constexpr Rune bad{0xFFFD, 1};
  if (i >= s.size()) return bad;
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c0 = b(i);
  if (c0 < 0x80) return {c0, 1};
  auto cont = [&](size_t k) { return k < s.size() && (b(k) & 0xC0) == 0x80; };
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    if (!cont(i + 1)) return bad;
    return {static_cast<char32_t>(((c0 & 0x1F) << 6) | (b(i + 1) & 0x3F)), 2};
  }
  if (c0 >= 0xE0 && c0 <= 0xEF) {
    if (!cont(i + 1) || !cont(i + 2)) return bad;
    unsigned char c1 = b(i + 1);
    // No overlong forms, no surrogates.
    if ((c0 == 0xE0 && c1 < 0xA0) || (c0 == 0xED && c1 > 0x9F)) return bad;
    return {static_cast<char32_t>(((c0 & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (b(i + 2) & 0x3F)), 3};
  }
  if (c0 >= 0xF0 && c0 <= 0xF4) {
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return bad;
    unsigned char c1 = b(i + 1);
    if ((c0 == 0xF0 && c1 < 0x90) || (c0 == 0xF4 && c1 > 0x8F)) return bad;
    return {static_cast<char32_t>(((c0 & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) |
                                  (b(i + 3) & 0x3F)),
            4};
  }
  return bad;
}

void AppendRune(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {

bool isBadRune(std::string_view s, size_t i, Rune r) {
  return r.c == 0xFFFD && r.size == 1 && !(i + 2 < s.size() && s.substr(i, 3) == "\xEF\xBF\xBD");
}

std::u16string toUTF16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    i += r.size;
    if (r.c >= 0x10000) {
      char32_t v = r.c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(r.c));
    }
  }
  return out;
}

std::string fromUTF16(const std::u16string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendRune(out, c);
  }
  return out;
}

// Runs one of ICU's whole-string case mappings, growing the buffer once when
// the mapped text is longer than the input.
template <class F>
std::string mapUTF16(std::string_view s, F f) {
  std::u16string in = toUTF16(s);
  std::vector<UChar> buf(in.size() + 16);
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = f(buf.data(), static_cast<int32_t>(buf.size()), reinterpret_cast<const UChar*>(in.data()),
                  static_cast<int32_t>(in.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      buf.resize(static_cast<size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(err)) return std::string(s);
    return fromUTF16(std::u16string(reinterpret_cast<const char16_t*>(buf.data()), static_cast<size_t>(n)));
  }
  return std::string(s);
}

// Maps every code point on its own (simple case mappings never change length
// in code points).
std::string mapRunes(std::string_view s, UChar32 (*f)(UChar32)) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    i += r.size;
    AppendRune(out, static_cast<char32_t>(f(static_cast<UChar32>(r.c))));
  }
  return out;
}

}  // namespace

std::string LowerSimple(std::string_view s) { return mapRunes(s, u_tolower); }
std::string UpperSimple(std::string_view s) { return mapRunes(s, u_toupper); }

std::string LowerFull(std::string_view s) {
  return mapUTF16(s, [](UChar* d, int32_t dn, const UChar* src, int32_t sn, UErrorCode* e) {
    return u_strToLower(d, dn, src, sn, "", e);
  });
}

std::string FoldCase(std::string_view s) {
  return mapUTF16(s, [](UChar* d, int32_t dn, const UChar* src, int32_t sn, UErrorCode* e) {
    return u_strFoldCase(d, dn, src, sn, U_FOLD_CASE_DEFAULT, e);
  });
}

bool EqualFold(std::string_view a, std::string_view b) {
  // Case folding maps ASCII onto lower-case ASCII and nothing else onto ASCII
  // letters alone, so two ASCII texts compare byte by byte after lowering.
  // JSON member names (looked up by folding, key by key) nearly always are.
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(a) && ascii(b)) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
             return lower(x) == lower(y);
           });
  }
  return FoldCase(a) == FoldCase(b);
}

bool IsLetter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
bool IsDigit(char32_t c) { return u_isdigit(static_cast<UChar32>(c)); }
bool IsSpace(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }
bool IsPunct(char32_t c) { return u_ispunct(static_cast<UChar32>(c)); }

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Rune r = DecodeRune(s, start);
    if (isBadRune(s, start, r) || !IsSpace(r.c)) break;
    start += r.size;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last rune.
    size_t k = end - 1;
    while (k > start && end - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    Rune r = DecodeRune(s, k);
    if (k + r.size != end || isBadRune(s, k, r) || !IsSpace(r.c)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

bool ValidUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (isBadRune(s, i, r)) return false;
    i += r.size;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s, std::string_view replacement) {
  std::string out;
  out.reserve(s.size());
  bool inBad = false;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    if (isBadRune(s, i, r)) {
      if (!inBad) out.append(replacement);
      inBad = true;
      i += 1;
      continue;
    }
    inBad = false;
    out.append(s.substr(i, static_cast<size_t>(r.size)));
    i += r.size;
  }
  return out;
}

}  // namespace radio
