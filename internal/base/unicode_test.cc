#include "internal/base/unicode.h"

#include <gtest/gtest.h>

namespace radio {
namespace {

TEST(Unicode, CaseMappings) {
  EXPECT_EQ(LowerSimple("Áudio ADS Ção"), "áudio ads ção");
  EXPECT_EQ(LowerFull("ÁUDIO"), "áudio");
  // Full lower case may grow the text; simple lower case never does.
  EXPECT_EQ(LowerFull("\u0130"), "i\u0307");
  EXPECT_EQ(LowerSimple("\u0130"), "i");
  EXPECT_EQ(FoldCase("Straße"), FoldCase("STRASSE"));
  EXPECT_TRUE(EqualFold("São Paulo", "SÃO PAULO"));
  EXPECT_FALSE(EqualFold("Sao Paulo", "São Paulo"));
}

// ASCII pairs compare without the case-folding library; pairs with one
// non-ASCII side must still fold (long s and the Kelvin sign fold onto
// ASCII letters, sharp s onto two).
TEST(Unicode, EqualFoldAcrossASCIIAndBeyond) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"durationSec", "DURATIONSEC", true}, {"items", "item", false},   {"a[b", "A{B", false},
      {"", "", true},                         {"@", "`", false},          {"ſpot", "SPOT", true},
      {"Kind", "kind", true},           {"STRASSE", "Straße", true}, {"ids", "ıds", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(EqualFold(c.b, c.a), c.equal) << c.b << " vs " << c.a;
  }
}

TEST(Unicode, InvalidBytesNeverCrash) {
  std::string bad = "A\xff\xc3(B\xed\xa0\x80";  // stray byte, cut sequence, surrogate
  EXPECT_FALSE(ValidUTF8(bad));
  EXPECT_EQ(LowerSimple(bad), "a\uFFFD\uFFFD(b\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(LowerFull(bad), "a\uFFFD\uFFFD(b\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(ToValidUTF8(bad), "A\uFFFD(B\uFFFD");
  EXPECT_EQ(ToValidUTF8(bad, ""), "A(B");
  EXPECT_TRUE(ValidUTF8("ok \uFFFD é"));
  EXPECT_EQ(ToValidUTF8("ok \uFFFD é"), "ok \uFFFD é");
}

TEST(Unicode, ClassesAndTrim) {
  EXPECT_TRUE(IsLetter(U'ç'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(U'٣'));  // Arabic-Indic three
  EXPECT_TRUE(IsSpace(U'\u00A0'));
  EXPECT_TRUE(IsSpace(U'\u2003'));
  EXPECT_FALSE(IsSpace(U'\u200B'));
  EXPECT_TRUE(IsPunct(U'!'));
  EXPECT_EQ(TrimSpace("\u00A0\t  olá mundo \u2003\n"), "olá mundo");
  EXPECT_EQ(TrimSpace(" \xff "), "\xff");
  EXPECT_EQ(TrimSpace("   "), "");
  EXPECT_EQ(TrimSpace(""), "");
}

}  // namespace
}  // namespace radio
