// libFuzzer target: a downloaded speech-engine bundle is a zip archive from
// outside; any bytes must unpack within the destination folder or fail
// cleanly, never write elsewhere.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/update/download.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace fs = std::filesystem;
  const auto& dir = radio::fuzz::RunDir();
  const std::string zip = dir / "bundle.zip";
  const std::string dest = dir / "out";
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest, ec);
  (void)update::extractZip(zip, dest);
  // Nothing may appear beside the destination: only the archive and it.
  for (const auto& e : fs::directory_iterator(dir.Path(), ec)) {
    auto name = e.path().filename().string();
    if (name != "bundle.zip" && name != "out") std::abort();
  }
  fs::remove_all(dest, ec);
  return 0;
}
