#include "testing/tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace radio::testing {

TempDir::TempDir() {
  namespace fs = std::filesystem;
  const char* root = std::getenv("RADIO_TEST_TMP");
  fs::path base = root != nullptr && *root != '\0' ? fs::path(root) : fs::temp_directory_path();
  fs::create_directories(base);
  std::string pattern = (base / "radio-XXXXXX").string();
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace radio::testing
