#!/usr/bin/env bash
# Builds the stored-document fuzz target with clang and libFuzzer and runs it.
# Not part of CI. Needs clang-16 and its libclang-rt dev package (clang-14 lacks
# the conditionally trivial special members that libstdc++'s std::expected uses):
#   apt-get install clang-16 libclang-rt-16-dev
# Usage: core/fuzz/run.sh [seconds]   (default 300)
set -euo pipefail
cd "$(dirname "$0")/../.."

cxx=""
for v in 16 15 14; do
  if command -v "clang++-$v" >/dev/null; then cxx="clang++-$v"; cc="clang-$v"; break; fi
done
[ -n "$cxx" ] || { echo "no clang found" >&2; exit 1; }

build=build-fuzz
# libstdc++ 12 offers std::expected only when the compiler announces C++20
# concepts in full; these clang versions support what it needs but announce
# an older value.
flags="-fsanitize=fuzzer-no-link -U__cpp_concepts -D__cpp_concepts=202002L -Wno-unknown-warning-option"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$flags" -DRADIO_SANITIZE=ON -DRADIO_TESTS=OFF -DRADIO_FUZZ=ON
fi
cmake --build "$build" --target core_document_fuzz

corpus="$build/fuzz-corpus"
mkdir -p "$corpus"
cp -n core/fuzz/corpus/* "$corpus/" 2>/dev/null || true
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$build/core/core_document_fuzz" -max_total_time="${1:-300}" -max_len=8192 -timeout=10 \
  -dict=core/fuzz/document.dict "$corpus"
