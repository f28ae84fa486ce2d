#pragma once

#include <string>

namespace radio {

// A built call: `text` is shown and logged, `speech` is spoken; `tmpl` is
// the template used and `index` its position among the candidates, for the
// rotation. An empty text means the values were not valid for the kind.
struct callResult {
  std::string text;
  std::string speech;
  std::string tmpl;
  int index = 0;
  bool operator==(const callResult&) const = default;
};

}  // namespace radio
