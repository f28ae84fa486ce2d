#pragma once

// The form of one call kind as the server pushes it inside the desk panel,
// the forms built into the program, and how the two are merged.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"

namespace radio {

// One input of a call form. The program validates no value against it; it
// travels with the form to the page.
struct CallField {
  std::string ID;
  std::string Label;
  std::string Type;
  std::string List;  // name of the value list offered for it
  int64_t MinLength = 0;
  int64_t MaxLength = 0;

  bool operator==(const CallField&) const = default;
};

struct CallForm {
  std::string Template;
  std::string TemplateM;
  std::string TemplateF;
  std::string TemplateRepeat;  // appended to the speech ("estacionamento")
  int64_t SpeechRepeat = 0;    // how many times the speech is said
  std::vector<std::string> Templates;
  std::vector<std::string> TemplatesM;
  std::vector<std::string> TemplatesF;
  std::vector<CallField> Fields;

  bool operator==(const CallForm&) const = default;
};

// The server's forms by call kind.
using CallForms = std::map<std::string, CallForm>;

// Strict decoding (the desk push's rules): unknown keys are ignored, a null
// or missing key leaves the value as it was, a wrong JSON type is an error.
Result<> Decode(const nlohmann::json& v, CallField& out);
Result<> Decode(const nlohmann::json& v, CallForm& out);
Result<> Decode(const nlohmann::json& v, CallForms& out);

// JSON in the page's key order; a form leaves out every empty key, a field
// writes all of its keys.
nlohmann::ordered_json encodeCallField(const CallField& f);
nlohmann::ordered_json encodeCallForm(const CallForm& f);
nlohmann::ordered_json encodeCallForms(const CallForms& forms);

// The form built into the program for a kind; an empty form for a kind it
// does not know.
CallForm defaultCallForm(std::string_view kind);

// Any of the six template members holds text (blanks count as text).
bool formHasText(const CallForm& f);

// The server's form for the kind completed from the built-in one; the
// built-in form when the server sent none, or one with neither templates
// nor fields (except for "livre", whose empty form stands). forms may be
// null.
CallForm resolveCallForm(std::string_view kind, const CallForms* forms);

}  // namespace radio
