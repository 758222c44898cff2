#!/usr/bin/env bash
# Builds and runs every test twice, an optimised build and an
# AddressSanitizer+UndefinedBehaviorSanitizer build, then fuzzes the STL
# reader and the whole run for about a minute.
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh || exit 1
jobs=$(nproc)
status=0
# Let ccache reuse objects across checkouts in other folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

build() {  # dir, cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null && cmake --build "$dir" -j "$jobs"
}

run_tests() {  # dir, label
  echo "=== tests: $2"
  (cd "$1" && ctest --output-on-failure -j "$jobs") || status=1
}

bash scripts/check-include-graph.sh || status=1

if build build/release -DCMAKE_BUILD_TYPE=Release; then
  run_tests build/release "optimised build"
else
  echo "optimised build failed"; status=1
fi

# The resolver's merge step against the Manifold library itself, where its release source
# lies beside the project: the library is built once per machine, then the mesh-core and
# end-to-end tests run against it.
third_party=../shared/third_party
if [ -f "$third_party/build-manifold.sh" ]; then
  prefix=${VANTREL_MANIFOLD_PREFIX:-$HOME/.cache/vantrel/manifold}
  echo "=== Manifold library in $prefix"
  if CCACHE_BASEDIR=/tmp CMAKE_CXX_COMPILER_LAUNCHER=ccache \
      bash "$third_party/build-manifold.sh" "$prefix" >/dev/null &&
     cmake -S . -B build/manifold -G Ninja -DCMAKE_BUILD_TYPE=Release \
       -DCMAKE_PREFIX_PATH="$prefix" -DVANTREL_BENCH=OFF >/dev/null &&
     cmake --build build/manifold -j "$jobs" --target meshcore_tests e2e_tests; then
    echo "=== tests: Manifold library backend (mesh core and end to end)"
    (cd build/manifold && ctest --output-on-failure -j "$jobs" -L 'meshcore|e2e') || status=1
  else
    echo "Manifold library build failed"; status=1
  fi
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
if build build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
    -DVANTREL_SANITIZE=ON -DVANTREL_BENCH=OFF; then
  run_tests build/asan "sanitizer build"
else
  echo "sanitizer build failed"; status=1
fi

echo "=== fuzzing: STL reader and whole run (sanitizers)"
bash scripts/fuzz.sh || status=1

exit $status
