// Every fuzz target starts with the process log silenced: malformed input is
// logged, and millions of lines would only slow the run.

#include <string_view>

#include "internal/base/log.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  radio::SetLogSink([](std::string_view) {});
  return 0;
}
