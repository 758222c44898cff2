#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build/fuzz: the STL reader's, seeded with the reader's test fixtures, and the whole run's,
# seeded with small parts of the tests' fixtures. Fuzzes each for half of FUZZ_SECONDS (about
# a minute in all). Exits non-zero on any crash, leak, timeout or sanitizer report.
#   scripts/fuzz.sh               build, then fuzz
#   scripts/fuzz.sh --build-only  only build the fuzz programs
#   scripts/fuzz.sh --no-build    only fuzz, with the programs already built
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
half=$(( seconds / 2 > 0 ? seconds / 2 : 1 ))
build=build/fuzz
jobs=$(nproc)
do_build=1 do_fuzz=1
case "${1:-}" in
  "") ;;
  --build-only) do_fuzz=0 ;;
  --no-build) do_build=0 ;;
  *) echo "usage: scripts/fuzz.sh [--build-only|--no-build]" >&2; exit 2 ;;
esac

# Compiled a batch of sources at a time, with line tables (enough for symbolised reports)
# rather than full debug information.
if [ "$do_build" -eq 1 ]; then
  CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_UNITY_BUILD=ON \
    -DVANTREL_FUZZ=ON -DVANTREL_TESTS=OFF -DVANTREL_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    >/dev/null
  cmake --build "$build" -j "$jobs" \
    --target stl_reader_fuzz stl_fuzz_seeds whole_run_fuzz whole_run_fuzz_seeds
fi
[ "$do_fuzz" -eq 1 ] || exit 0

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# fuzz NAME SEED_WRITER MAX_LEN [fresh]: a fresh seed corpus, a working corpus kept from the
# last run unless "fresh", crash inputs in build/fuzz/artifacts/NAME. libFuzzer runs the whole
# corpus before it looks at the clock, so a target whose inputs take a second each starts
# afresh to stay within its time.
fuzz() {
  local name=$1 seeder=$2 max_len=$3 fresh=${4:-}
  local seeds="$build/corpus/$name/seeds" work="$build/corpus/$name/work"
  local artifacts="$build/artifacts/$name"
  rm -rf "$seeds" "$artifacts"
  if [ "$fresh" = fresh ]; then rm -rf "$work"; fi
  mkdir -p "$seeds" "$work" "$artifacts"
  "$build/fuzz/$seeder" "$seeds"
  echo "=== fuzzing $name for ${half}s"
  "$build/fuzz/$name" -max_total_time="$half" -max_len="$max_len" -timeout=10 \
    -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$artifacts/" "$work" "$seeds"
}

fuzz stl_reader_fuzz stl_fuzz_seeds 16384
fuzz whole_run_fuzz whole_run_fuzz_seeds 32768 fresh
echo "fuzz: no crash, leak or sanitizer report"
