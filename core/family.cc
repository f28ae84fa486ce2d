#include "core/family.h"

#include <algorithm>
#include <unordered_set>

#include "internal/base/unicode.h"

namespace core {

namespace {

const std::vector<std::string> kStopWords = {
    // store-chain and store words
    "velmar", "quenlo", "trelvin", "ruvo", "domtorado", "dom", "torado", "atacadista",
    // commercial vocabulary
    "institucional", "institucionais", "institucinal", "anun", "anuncio", "ofertas", "oferta", "setores",
    "setor", "comercial", "comerciais", "spot", "spots", "promocoes", "promocao", "vinhetas", "vinheta",
    "sazonais", "sazonal", "pontes", "ponte", "parceiro", "parceiros", "saudacoes", "saudacao",
    // function words and the store words
    "a", "o", "as", "os", "de", "da", "do", "das", "dos", "em", "no", "na", "e", "ao", "lj", "loja"};

const std::unordered_set<std::string_view>& stopSet() {
  static const std::unordered_set<std::string_view> set(kStopWords.begin(), kStopWords.end());
  return set;
}

char32_t foldRune(char32_t c) {
  if (c >= 0xE0 && c <= 0xE4) return U'a';
  if (c == 0xE7) return U'c';
  if (c >= 0xE8 && c <= 0xEB) return U'e';
  if (c >= 0xEC && c <= 0xEF) return U'i';
  if (c == 0xF1) return U'n';
  if (c >= 0xF2 && c <= 0xF6) return U'o';
  if (c >= 0xF9 && c <= 0xFC) return U'u';
  return c;
}

std::vector<std::string> splitWords(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (size_t i = 0; i < s.size();) {
    radio::Rune r = radio::DecodeRune(s, i);
    if (radio::IsSpace(r.c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(s.substr(i, r.size));
    }
    i += r.size;
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

size_t runeCount(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i += radio::DecodeRune(s, i).size) ++n;
  return n;
}

}  // namespace

const std::vector<std::string>& familyStopWords() { return kStopWords; }

std::string foldPT(std::string_view text) {
  std::string lower = radio::LowerFull(text);
  std::string out;
  out.reserve(lower.size());
  for (size_t i = 0; i < lower.size();) {
    radio::Rune r = radio::DecodeRune(lower, i);
    char32_t f = foldRune(r.c);
    if (f == r.c) {
      out.append(lower, i, r.size);
    } else {
      radio::AppendRune(out, f);
    }
    i += r.size;
  }
  return out;
}

bool isAllDigits(std::string_view token) {
  return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool skipFamilyToken(std::string_view token) {
  if (stopSet().contains(token)) return true;
  return isAllDigits(token) && (token.size() == 1 || token.size() == 2 || token.size() == 4);
}

std::vector<std::string> commercialFamilyTokens(std::string_view filename) {
  std::string folded = foldPT(filename);
  std::string cleaned;
  cleaned.reserve(folded.size());
  for (size_t i = 0; i < folded.size();) {
    radio::Rune r = radio::DecodeRune(folded, i);
    if (radio::IsLetter(r.c) || radio::IsDigit(r.c)) {
      cleaned.append(folded, i, r.size);
    } else {
      cleaned.push_back(' ');
    }
    i += r.size;
  }
  std::vector<std::string> out;
  for (auto& tok : splitWords(cleaned)) {
    if (!skipFamilyToken(tok)) out.push_back(std::move(tok));
  }
  return out;
}

std::string CommercialFamilyKey(std::string_view filename) {
  auto toks = commercialFamilyTokens(filename);
  if (toks.empty()) return "";
  if (toks.size() == 1) return toks[0];
  return toks[0] + " " + toks[1];
}

std::string commercialThemeKey(std::string_view filename) {
  size_t pos = filename.find(" - ");
  if (pos != std::string_view::npos) {
    size_t n = runeCount(filename.substr(0, pos));
    if (n >= 1 && n <= 40) return CommercialFamilyKey(filename.substr(pos + 3));
  }
  return CommercialFamilyKey(filename);
}

std::vector<std::string> familyKeyWords(std::string_view key) { return splitWords(key); }

bool familyWordsMatch(std::string_view a, const std::vector<std::string>& wa, std::string_view b,
                      const std::vector<std::string>& wb) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  if (wa.empty() || wb.empty()) return false;
  const auto& shorter = wa.size() <= wb.size() ? wa : wb;
  const auto& longer = wa.size() <= wb.size() ? wb : wa;
  return std::equal(shorter.begin(), shorter.end(), longer.begin());
}

bool familyKeysMatch(std::string_view a, std::string_view b) {
  if (a.empty() || b.empty()) return false;
  if (a == b) return true;
  return familyWordsMatch(a, splitWords(a), b, splitWords(b));
}

bool familiesOverlap(const std::vector<std::string>& families, std::string_view filename) {
  std::string key = CommercialFamilyKey(filename);
  if (key.empty()) return false;
  return std::any_of(families.begin(), families.end(), [&](const std::string& f) { return familyKeysMatch(f, key); });
}

std::vector<std::string> appendFamily(const std::vector<std::string>& families, std::string_view filename) {
  std::string key = CommercialFamilyKey(filename);
  if (key.empty()) return families;
  for (const auto& f : families) {
    if (familyKeysMatch(f, key)) return families;
  }
  std::vector<std::string> out = families;
  out.push_back(std::move(key));
  return out;
}

}  // namespace core
