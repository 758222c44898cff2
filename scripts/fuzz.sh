#!/usr/bin/env bash
# Builds the STL reader's libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, seeds it with the reader's test
# fixtures and fuzzes for about a minute (FUZZ_SECONDS). Exits non-zero on any
# crash, leak, timeout or sanitizer report.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build/fuzz
jobs=$(nproc)

CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  >/dev/null
cmake --build "$build" -j "$jobs" --target stl_reader_fuzz stl_fuzz_seeds

seeds="$build/corpus/seeds"
work="$build/corpus/work"
artifacts="$build/artifacts"
rm -rf "$seeds" "$artifacts"
mkdir -p "$seeds" "$work" "$artifacts"
"$build/fuzz/stl_fuzz_seeds" "$seeds"

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "=== fuzzing the STL reader for ${seconds}s"
"$build/fuzz/stl_reader_fuzz" -max_total_time="$seconds" -max_len=16384 -timeout=10 \
  -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$work" "$seeds"
echo "fuzz: no crash, leak or sanitizer report"
