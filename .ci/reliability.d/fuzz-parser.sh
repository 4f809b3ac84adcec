#!/usr/bin/env bash
# Fuzzes the receipt parser for 60 seconds when clang is present. The whole fuzz build (the core
# library included) is compiled with coverage instrumentation and AddressSanitizer, the parser and
# the records also with UBSan (see Ostrabel/CMakeLists.txt), in a build directory of its own.
set -euo pipefail
cd "$(dirname "$0")/../.."
if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz-parser: clang not found, skipped"
  exit 0
fi
flags="-fsanitize=fuzzer-no-link,address -fno-omit-frame-pointer"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DOSTRABEL_BUILD_FUZZERS=ON -DOSTRABEL_BUILD_TESTS=OFF >/dev/null
cmake --build build-fuzz --target fuzz-parser -j"$(nproc)"
corpus=build-fuzz/fuzz-parser-corpus
mkdir -p "$corpus"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
log=build-fuzz/fuzz-parser.log
if ! build-fuzz/tools/fuzz-parser -max_total_time=60 -timeout=10 -rss_limit_mb=4096 -max_len=8192 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ "$corpus" >"$log" 2>&1; then
  tail -n 100 "$log"
  echo "fuzz-parser: FAILED (input saved under build-fuzz/)"
  exit 1
fi
tail -n 12 "$log"
echo "fuzz-parser: no crash in 60 s"
