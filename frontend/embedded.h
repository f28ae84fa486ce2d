#pragma once

#include <string_view>

namespace radio {

// One file of the built page, compiled into the program.
struct EmbeddedFile {
  std::string_view path;  // relative to the page root, e.g. "assets/app.js"
  std::string_view mime;
  std::string_view data;
};

// The page file at path ("index.html", "assets/app.js", ...); nullptr when the
// page has no such file. Paths are matched exactly: no leading slash, no "..".
const EmbeddedFile* FindPageFile(std::string_view path);

}  // namespace radio
