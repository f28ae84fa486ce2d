#include "announce/call_forms.h"

#include <map>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "internal/base/unicode.h"

namespace radio {

namespace {

std::string trimmed(std::string_view s) { return std::string(TrimSpace(s)); }

bool blank(std::string_view s) { return TrimSpace(s).empty(); }

std::string valueOf(const callValueMap& values, const std::string& key) {
  auto it = values.find(key);
  return it == values.end() ? "" : it->second;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Every occurrence of `literal`, in any letter case, replaced by `with`.
std::string replaceFolded(std::string_view text, std::string_view literal, std::string_view with) {
  std::string out(text);
  std::string rewrite;
  for (char c : with) {
    if (c == '\\') rewrite.push_back('\\');
    rewrite.push_back(c);
  }
  RE2 re("(?i)" + RE2::QuoteMeta(literal));
  if (re.ok()) RE2::GlobalReplace(&out, re, rewrite);
  return out;
}

// The characters of a text joined by "-".
std::string spelled(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    Rune r = DecodeRune(s, i);
    size_t n = r.size <= 0 ? 1 : static_cast<size_t>(r.size);
    if (!out.empty()) out.push_back('-');
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

const std::map<std::string, std::string, std::less<>>& sectorArticles() {
  static const std::map<std::string, std::string, std::less<>> table{
      {"padaria", "à"},   {"peixaria", "à"}, {"gerencia", "à"},   {"fiscalizacao", "à"},
      {"perfumaria", "à"}, {"mercearia", "à"}, {"limpeza", "à"},  {"acougue", "ao"},
      {"hortifruti", "ao"}, {"deposito", "ao"}, {"estacionamento", "ao"}, {"sac", "ao"},
  };
  return table;
}

}  // namespace

std::string normalizeGender(std::string_view g) {
  const std::string s = LowerSimple(TrimSpace(g));
  if (s == "f" || s == "female" || s == "mulher" || s == "feminino") return "f";
  if (s == "m" || s == "male" || s == "homem" || s == "masculino") return "m";
  return "";
}

std::string genderCargo(std::string_view letter) {
  if (letter == "f") return "funcionária";
  if (letter == "m") return "funcionário";
  return "";
}

std::string foldSectorKey(std::string_view sector) {
  std::string s = LowerSimple(TrimSpace(sector));
  static const std::pair<std::string_view, std::string_view> folds[] = {
      {"á", "a"}, {"à", "a"}, {"ã", "a"}, {"â", "a"}, {"é", "e"}, {"ê", "e"}, {"í", "i"},
      {"ó", "o"}, {"ô", "o"}, {"õ", "o"}, {"ú", "u"}, {"ü", "u"}, {"ç", "c"},
  };
  for (auto [from, to] : folds) replaceAll(s, from, to);
  return s;
}

std::string_view sectorArticle(std::string_view folded) {
  auto it = sectorArticles().find(folded);
  return it == sectorArticles().end() ? std::string_view{} : std::string_view(it->second);
}

std::string applyCallArticles(std::string_view kind, std::string_view text, const callValueMap& values) {
  if (blank(text)) return std::string(text);
  if (kind == "estacionamento") return replaceFolded(text, ", cor ", ", ");
  if (kind != "interno") return std::string(text);
  const std::string sector = trimmed(valueOf(values, "setor"));
  if (sector.empty()) return std::string(text);
  const std::string key = foldSectorKey(sector);
  std::string replacement;
  if (key.starts_with("caixa")) {
    replacement = "ao " + LowerSimple(sector);
  } else if (auto article = sectorArticle(key); !article.empty()) {
    replacement = std::string(article) + " " + LowerSimple(sector);
  } else {
    return std::string(text);
  }
  return replaceFolded(text, "ao setor de " + sector, replacement);
}

std::vector<std::string> formTemplates(std::string_view gender, const CallForm& form) {
  auto single = [](const std::string& t) { return blank(t) ? std::vector<std::string>{} : std::vector<std::string>{t}; };
  std::vector<std::string> out;
  if (gender == "f") out = !form.TemplatesF.empty() ? form.TemplatesF : single(form.TemplateF);
  if (gender == "m") out = !form.TemplatesM.empty() ? form.TemplatesM : single(form.TemplateM);
  if (!out.empty()) return out;
  out = !form.Templates.empty() ? form.Templates : single(form.Template);
  if (out.empty() && gender.empty()) out = {std::string(kNeutralCallTemplate)};
  return out;
}

std::pair<std::string, int> pickTemplate(int previous, std::string_view gender, const CallForm& form) {
  std::vector<std::string> candidates = formTemplates(gender, form);
  if (candidates.size() > 8) candidates.resize(8);
  if (candidates.empty()) return {"", 0};
  const int n = static_cast<int>(candidates.size());
  const int index = previous < 0 || n < 2 ? 0 : (previous + 1) % n;
  return {candidates[static_cast<size_t>(index)], index};
}

std::string callPickKey(std::string_view kind, const callValueMap& values) {
  if (kind == "interno") {
    const std::string g = normalizeGender(valueOf(values, "genero"));
    if (!g.empty()) return "interno:" + g;
  }
  return std::string(kind);
}

std::string fillCallTemplate(std::string_view tmpl, const callValueMap& values, bool spellPlate) {
  std::string base(tmpl);
  // The staff word belongs to the template, not to the typed values.
  if (const std::string cargo = valueOf(values, "cargo"); !cargo.empty()) {
    replaceAll(base, "funcionário (a)", cargo);
    replaceAll(base, "funcionario (a)", cargo);
  }
  std::string out;
  out.reserve(base.size());
  size_t i = 0;
  while (i < base.size()) {
    size_t open = base.find('{', i);
    if (open == std::string::npos) break;
    size_t close = base.find('}', open + 1);
    if (close == std::string::npos) break;
    out.append(base, i, open - i);
    const std::string key = base.substr(open + 1, close - open - 1);
    auto it = values.find(key);
    if (it == values.end()) {
      // Not a placeholder we fill: keep the brace and look on after it.
      out.push_back('{');
      i = open + 1;
      continue;
    }
    std::string v = trimmed(it->second);
    if (key == "placa") {
      v = UpperSimple(v);
      if (spellPlate) v = spelled(v);
    }
    out.append(v);
    i = close + 1;
  }
  out.append(base, i, std::string::npos);
  return out;
}

callResult buildCallResult(std::string_view kind, const callValueMap& values, int previous, const CallForm& form) {
  callValueMap work;
  for (const auto& [k, v] : values) work[k] = trimmed(v);
  if (kind == "interno") {
    if (valueOf(work, "funcionario").empty() || valueOf(work, "setor").empty()) return {};
    if (const std::string g = normalizeGender(valueOf(work, "genero")); !g.empty()) {
      work["genero"] = g;
      work["cargo"] = genderCargo(g);
    }
  } else if (kind == "estacionamento") {
    const std::string plate = UpperSimple(valueOf(work, "placa"));
    if (valueOf(work, "modelo").empty() || valueOf(work, "cor").empty() || plate.size() != 7) return {};
    work["placa"] = plate;
  } else {
    return {};
  }
  const CallForm& used = formHasText(form) ? form : defaultCallForm(kind);
  const CallForm builtin = defaultCallForm(kind);
  auto [tmpl, index] = pickTemplate(previous, valueOf(work, "genero"), used);
  const CallForm* chosen = &used;
  if (tmpl.empty()) {
    std::tie(tmpl, index) = pickTemplate(previous, valueOf(work, "genero"), builtin);
    chosen = &builtin;
  }
  if (tmpl.empty()) return {};
  callResult r;
  r.text = fillCallTemplate(tmpl, work, false);
  r.speech = fillCallTemplate(tmpl, work, true);
  if (kind == "estacionamento" && !blank(chosen->TemplateRepeat)) {
    r.speech += " " + fillCallTemplate(chosen->TemplateRepeat, work, true);
  } else if (chosen->SpeechRepeat > 1) {
    const std::string once = r.speech;
    for (int64_t i = 1; i < chosen->SpeechRepeat; ++i) r.speech += " " + once;
  }
  r.tmpl = tmpl;
  r.index = index;
  return r;
}

bool keepRewritten(const callValueMap& values, std::string_view speech) {
  if (blank(speech)) return false;
  const std::string g = normalizeGender(valueOf(values, "genero"));
  if (g == "f" && speech.find("funcionário") != std::string_view::npos) return false;
  if (g == "m" && LowerSimple(speech).find("funcionária") != std::string::npos) return false;
  return true;
}

Result<callDecision> decideCallRewrite(bool ok, bool blocked, std::string_view draftText, std::string_view draftSpeech,
                                       std::string_view rewrittenText, const callValueMap& values,
                                       std::string_view rewrittenSpeech) {
  if (blocked) return Fail("texto recusado");
  if (!ok) return callDecision{std::string(draftText), std::string(draftSpeech), false};
  if (!keepRewritten(values, rewrittenSpeech)) return Fail("texto recusado");
  return callDecision{std::string(rewrittenText), std::string(rewrittenSpeech), true};
}

std::string callReplayRef(std::string_view kind, const callValueMap& values) {
  if (kind.empty() || kind == "livre") return "";
  nlohmann::json v = nlohmann::json::object();
  for (const auto& [k, val] : values) v[k] = val;
  try {
    return nlohmann::json{{"kind", kind}, {"values", v}}.dump();
  } catch (const nlohmann::json::exception&) {
    return "";  // text that is not UTF-8 cannot be encoded
  }
}

std::vector<std::pair<std::string, std::string>> callLearnPairs(std::string_view kind) {
  if (kind == "interno") return {{"setor", "setor"}};
  if (kind == "estacionamento") return {{"modelo", "modelo"}, {"cor", "cor"}};
  return {};
}

}  // namespace radio
