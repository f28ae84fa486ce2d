#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "internal/base/error.h"
#include "storage/settings.h"

namespace radio {

// The built-in announcement configuration: the store, the lists of the call
// forms, the chime vignettes, the announcement categories and the default
// settings. The JSON keys are the page's.
struct StoreInfo {
  std::string Name, Unit, Stream;
};

struct Vignette {
  std::string ID, Name, Hint, Prompt;
  double Duration = 0;  // seconds
};

struct Preset {
  std::string ID, Name, Art, Text;
};

struct Field {
  std::string ID, Label, Type, List, Placeholder;
  int MaxLength = 0, MinLength = 0;
};

struct FormSpec {
  std::string Template, TemplateRepeat;
  int Repeat = 0;
  std::vector<Field> Fields;
};

struct Freeform {
  std::string Placeholder;
  int MaxLength = 0, MinLength = 0;
  std::vector<std::string> Suggestions;
};

struct Category {
  std::string ID, Name, Eyebrow, Sub;
  std::vector<Preset> Presets;
  std::optional<FormSpec> Form;          // null on the page when absent
  std::optional<radio::Freeform> Freeform;  // null on the page when absent
};

struct Templates {
  StoreInfo Store;
  std::map<std::string, std::vector<std::string>> Lists;
  std::vector<Vignette> Vignettes;
  std::vector<Category> Categories;
  Config Defaults;
};

// Decodes the built-in text into a fresh record.
Result<Templates> loadTemplates();
// Decodes a templates document (the built-in one, or a test's).
Result<Templates> decodeTemplates(std::string_view json);
// The page's form of the record.
nlohmann::json templatesJSON(const Templates& t);

}  // namespace radio
