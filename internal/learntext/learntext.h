#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace radio {

// Text rules of the learned lists (values the staff typed into call forms and
// the server later confirms or drops). Pure functions: no state, no lock.

// The value as it is stored: white space around it removed; for the lists
// "cor" and "setor" (names compared exactly) also fully lower-cased, so that
// "Azul" and "azul" are learned once. Other lists keep the typed case.
std::string normalizeLearn(std::string_view list, std::string_view value);

// True when some element, trimmed, equals the trimmed value under Unicode
// case folding.
bool inList(const std::vector<std::string>& values, std::string_view value);

}  // namespace radio
