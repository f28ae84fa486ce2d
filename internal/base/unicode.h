#pragma once

#include <string>
#include <string_view>

namespace radio {

// Unicode text helpers over ICU. Every function takes any bytes: invalid
// UTF-8 is read as U+FFFD, one byte at a time, and never crashes.

// Simple (one-to-one) lower case of every code point.
std::string LowerSimple(std::string_view s);
// Simple (one-to-one) upper case of every code point.
std::string UpperSimple(std::string_view s);
// Full lower case (context-free; "İ" becomes "i̇").
std::string LowerFull(std::string_view s);
// Full case folding ("Straße" folds like "STRASSE").
std::string FoldCase(std::string_view s);
// Equal under full case folding.
bool EqualFold(std::string_view a, std::string_view b);

bool IsLetter(char32_t c);
bool IsDigit(char32_t c);      // decimal digits of any script
bool IsSpace(char32_t c);      // Unicode white space
bool IsPunct(char32_t c);
// Removes Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);

bool ValidUTF8(std::string_view s);
// Replaces each run of invalid bytes with `replacement`.
std::string ToValidUTF8(std::string_view s, std::string_view replacement = "\uFFFD");

// Decodes one code point at s[i]; on invalid UTF-8 gives U+FFFD and size 1.
struct Rune {
  char32_t c;
  int size;
};
Rune DecodeRune(std::string_view s, size_t i);
void AppendRune(std::string& out, char32_t c);

}  // namespace radio
