#pragma once

// Product families and themes of commercials, derived from their file names,
// so that a commercial block does not air two spots for the same product and
// the paced choice keeps spots of one theme apart.

#include <string>
#include <string_view>
#include <vector>

namespace core {

// Lower-cases the text (full Unicode lower case) and strips the accents of
// the Latin-1 vowels, c-cedilla and n-tilde.
std::string foldPT(std::string_view text);

// The significant words of a file name (extension included): folded, split at
// everything that is not a letter or digit, without stop-words and without
// numbers of one, two or four digits.
std::vector<std::string> commercialFamilyTokens(std::string_view filename);

// Empty, one token, or the first two tokens joined by a blank.
std::string CommercialFamilyKey(std::string_view filename);

// The family key of the part after a leading label and " - " (a label of 1 to
// 40 characters), else of the whole name.
std::string commercialThemeKey(std::string_view filename);

// Both keys non-empty and the words of the shorter one lead the longer one.
bool familyKeysMatch(std::string_view a, std::string_view b);
// The words of a key, split at blanks as familyKeysMatch splits them.
std::vector<std::string> familyKeyWords(std::string_view key);
// familyKeysMatch with both keys' words already split (familyKeyWords).
bool familyWordsMatch(std::string_view a, const std::vector<std::string>& wordsA, std::string_view b,
                      const std::vector<std::string>& wordsB);

// The file name's key is non-empty and matches one of the families.
bool familiesOverlap(const std::vector<std::string>& families, std::string_view filename);

// The families with the file name's key appended, unless it is empty or
// already matched by one of them.
std::vector<std::string> appendFamily(const std::vector<std::string>& families, std::string_view filename);

bool isAllDigits(std::string_view token);
// A stop-word, or a number of one, two or four digits.
bool skipFamilyToken(std::string_view token);

// The words that never name a family: store-chain names, commercial
// vocabulary and Portuguese function words. Lower-case ASCII, compared after
// folding.
const std::vector<std::string>& familyStopWords();

}  // namespace core
