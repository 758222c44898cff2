#!/usr/bin/env bash
# Builds the STL reader's libFuzzer target with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build/fuzz, seeds it with the reader's test
# fixtures and fuzzes for about a minute (FUZZ_SECONDS). Exits non-zero on any
# crash, leak, timeout or sanitizer report.
#   scripts/fuzz.sh               build, then fuzz
#   scripts/fuzz.sh --build-only  only build the two fuzz programs
#   scripts/fuzz.sh --no-build    only fuzz, with the programs already built
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build/fuzz
jobs=$(nproc)
do_build=1 do_fuzz=1
case "${1:-}" in
  "") ;;
  --build-only) do_fuzz=0 ;;
  --no-build) do_build=0 ;;
  *) echo "usage: scripts/fuzz.sh [--build-only|--no-build]" >&2; exit 2 ;;
esac

# The fuzz programs need only the mesh core, compiled a batch of sources at a time, with
# line tables (enough for symbolised reports) rather than full debug information.
if [ "$do_build" -eq 1 ]; then
  CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON \
    -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    >/dev/null
  cmake --build "$build" -j "$jobs" --target stl_reader_fuzz stl_fuzz_seeds
fi
[ "$do_fuzz" -eq 1 ] || exit 0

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
