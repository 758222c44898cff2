#!/usr/bin/env bash
# Checks the include graph and the layout of the sources, builds and runs every
# test twice, an optimised build (where a warning is an error) and an
# AddressSanitizer+UndefinedBehaviorSanitizer build, runs the demo on the
# optimised build, then fuzzes the STL reader and the whole run for about a
# minute. Each phase prints its wall time, and a table of them closes the run.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
status=0
# Let ccache reuse objects across checkouts in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

timings=()
# Runs one phase: phase NAME COMMAND...; a failing phase fails the check.
phase() {
  local name=$1 start=$SECONDS rc
  shift
  echo "=== $name"
  "$@"
  rc=$?
  local line
  line=$(printf '%-26s %5ds' "$name" $((SECONDS - start)))
  [ "$rc" -eq 0 ] || { line+="  failed (exit $rc)"; status=1; }
  echo "=== $line"
  timings+=("$line")
  return "$rc"
}

configure_and_build() {  # dir, cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

build_manifold_backend() {  # prefix
  cmake -S . -B build/manifold -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$1" \
    -DVANTREL_BENCH=OFF >/dev/null &&
    cmake --build build/manifold -j "$jobs" --target meshcore_tests e2e_tests
}

passed=0
failed=0
# Runs one tree's tests and adds CTest's counts to the totals the check closes with.
run_tests() {  # dir, ctest args...
  local dir=$1 log rc summary
  shift
  log=$(mktemp)
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@") 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  rm -f "$log"
  if [[ $summary =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  fi
  return "$rc"
}

phase "deps" bash scripts/install-deps.sh || exit 1
phase "include check" bash scripts/check-include-graph.sh
phase "format check" bash scripts/check-format.sh

# The optimised tree alone builds the benchmarks (they measure optimised code).
if phase "release build" configure_and_build build/release -DCMAKE_BUILD_TYPE=Release \
    -DVANTREL_BENCH=ON; then
  # The headers the compiler read, which no spelling in the text can hide.
  phase "include check (compiled)" bash scripts/check-include-graph.sh --deps build/release
  phase "release tests" run_tests build/release
  phase "demo" bash scripts/demo.sh --no-build
fi

# The resolver's merge step against the Manifold library itself, where its release source
# lies beside the project: the library is built once per machine, then the mesh-core and
# end-to-end tests run against it.
third_party=../shared/third_party
if [ -f "$third_party/build-manifold.sh" ]; then
  prefix=${VANTREL_MANIFOLD_PREFIX:-$HOME/.cache/vantrel/manifold}
  echo "Manifold library in $prefix"
  if phase "Manifold library build" env CCACHE_BASEDIR=/tmp CMAKE_CXX_COMPILER_LAUNCHER=ccache \
       bash "$third_party/build-manifold.sh" "$prefix" >/dev/null &&
     phase "Manifold backend build" build_manifold_backend "$prefix"; then
    phase "Manifold tests" run_tests build/manifold -L 'meshcore|e2e'
  fi
fi

# One translation unit per batch of sources and line tables only (enough for the
# sanitizers' reports): the same code and the same tests as a plain debug build, in
# fewer and cheaper compiles.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if phase "sanitizer build" configure_and_build build/asan -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" -DCMAKE_UNITY_BUILD=ON \
    -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF; then
  phase "sanitizer tests" run_tests build/asan
fi

if phase "fuzz build" bash scripts/fuzz.sh --build-only; then
  phase "fuzzing" bash scripts/fuzz.sh --no-build
fi

echo "=== wall time per phase"
printf '%s\n' "${timings[@]}"
echo "tests: $passed passed, $failed failed"
exit $status
