#pragma once

// Building spoken calls from a form and the values typed into it: the
// gender rules, template candidates and their rotation, filling (with the
// plate spelled out for speech), the sector articles, the judgement of the
// server's rewrite, the replay reference and the typed list values.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "announce/call_form.h"
#include "announce/call_result.h"
#include "announce/desk_panel.h"
#include "internal/base/error.h"
#include "internal/learntext/learntext.h"

namespace radio {

// The neutral template used when no gender is known and a form has none.
inline constexpr std::string_view kNeutralCallTemplate = "Atenção {funcionario}, favor comparecer ao setor de {setor}.";

// "f", "m" or "" for a gender as typed.
std::string normalizeGender(std::string_view g);
// The word for the staff member of a gender letter; "" for none.
std::string genderCargo(std::string_view letter);

// A sector name lower-cased, trimmed and without its accents.
std::string foldSectorKey(std::string_view sector);
// The Portuguese article of a folded sector ("à" or "ao"); "" when unknown.
std::string_view sectorArticle(std::string_view folded);
// The grammar of a call's sector or colour put right.
std::string applyCallArticles(std::string_view kind, std::string_view text, const callValueMap& values);

// The candidate templates for a gender letter.
std::vector<std::string> formTemplates(std::string_view gender, const CallForm& form);
// The next template after `previous` among the first 8 candidates.
std::pair<std::string, int> pickTemplate(int previous, std::string_view gender, const CallForm& form);
// The rotation key of a call.
std::string callPickKey(std::string_view kind, const callValueMap& values);
// Fills every "{key}" of the template in one pass: a value holding a
// placeholder is never filled again. With `spellPlate` the plate is spoken
// one character at a time.
std::string fillCallTemplate(std::string_view tmpl, const callValueMap& values, bool spellPlate);
// The call of a kind from its values; the empty result when they are not
// valid for the kind.
callResult buildCallResult(std::string_view kind, const callValueMap& values, int previous, const CallForm& form);

// Whether the server's rewritten speech may be spoken: not blank, and not
// naming the staff member with the other gender.
bool keepRewritten(const callValueMap& values, std::string_view speech);
struct callDecision {
  std::string text;
  std::string speech;
  bool rewritten = false;
};
Result<callDecision> decideCallRewrite(bool ok, bool blocked, std::string_view draftText, std::string_view draftSpeech,
                                       std::string_view rewrittenText, const callValueMap& values,
                                       std::string_view rewrittenSpeech);

// {"kind": ..., "values": {...}}, or "" for an empty or free-text kind.
std::string callReplayRef(std::string_view kind, const callValueMap& values);

// The list each typed value of a kind belongs to: (list name, value key).
std::vector<std::pair<std::string, std::string>> callLearnPairs(std::string_view kind);

}  // namespace radio
