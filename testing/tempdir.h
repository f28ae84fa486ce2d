#pragma once

#include <string>

namespace radio::testing {

// A fresh folder for one test, removed with everything in it when the
// object goes. Made under $RADIO_TEST_TMP when set, else the system's
// temporary folder.
class TempDir {
public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  // Path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

}  // namespace radio::testing
