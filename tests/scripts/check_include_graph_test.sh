#!/usr/bin/env bash
# The layer check against a scratch tree: a clean tree passes, and every spelling of an include
# that the compiler follows from a lower layer into a higher one fails it, as does a cycle
# between the sub-folders of a layer. Each spelling is first compiled, to show that the
# compiler does reach the higher layer's header through it.
#
#   bash tests/scripts/check_include_graph_test.sh [path/to/check-include-graph.sh]
set -uo pipefail
script=${1:-"$(dirname "$0")/../../scripts/check-include-graph.sh"}
script=$(realpath "$script")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}

make_tree() {  # dir
  local root=$1
  rm -rf "$root"
  mkdir -p "$root"/{scripts,common,meshcore/geometry,meshcore/repair,analysis,record,artifacts}
  mkdir -p "$root"/{bundle,driver}
  cp "$script" "$root/scripts/check-include-graph.sh"
  echo '#error "the compiler reached driver/run_steps.h"' >"$root/driver/run_steps.h"
  echo 'inline int meshTypes() { return 1; }' >"$root/meshcore/mesh_types.h"
  echo 'inline int common() { return 0; }' >"$root/common/names.h"
  # Lower layers and relative paths inside a layer are allowed.
  printf '%s\n' '#include "meshcore/mesh_types.h"' '#include "../mesh_types.h"' \
    '#include <common/names.h>' '#include "../../common/names.h"' '#include <vector>' \
    '// #include text in a comment that names no project header' \
    >"$root/meshcore/geometry/topology.cpp"
  printf '%s\n' '#include "run_steps.h"' '#include "meshcore/geometry/../mesh_types.h"' \
    >"$root/driver/run.cpp"
}

run_check() {  # dir [args...]
  local root=$1
  shift
  bash "$root/scripts/check-include-graph.sh" "$@" 2>&1
}

base="$scratch/base"
make_tree "$base"
if ! out=$(run_check "$base"); then
  fail "a clean tree fails the check: $out"
fi

# file in the scratch tree | its text (printf format)
cases=(
  'meshcore/geometry/bypass.cpp|#include <driver/run_steps.h>\n'
  'meshcore/geometry/bypass.cpp|#include "../../driver/run_steps.h"\n'
  'meshcore/bypass.cpp|#include "../driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|# include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|   #include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#include  "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|\t#\tinclude\t"driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#include"driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#include "driver/run_steps.h"\r\n'
  'meshcore/geometry/bypass.cpp|%%:include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#/* note */include /* note */ "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|/* a comment\n   over lines */ #include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#inc\\\nlude "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#include "meshcore/../driver/run_steps.h"\n'
  'meshcore/geometry/bypass.h|#pragma once\n#include <driver/run_steps.h>\n'
  'common/bypass.cpp|#include "../meshcore/mesh_types.h"\n'
  'meshcore/geometry/bypass.cpp|#define STEPS "driver/run_steps.h"\n#include STEPS\n'
)
for entry in "${cases[@]}"; do
  file=${entry%%|*}
  text=${entry#*|}
  root="$scratch/case"
  make_tree "$root"
  # shellcheck disable=SC2059
  printf "$text" >"$root/$file"
  shown=$(printf '%q' "$(cat "$root/$file")")
  if command -v g++ >/dev/null && [[ $file == meshcore/* ]]; then
    compiled=$(g++ -std=c++20 -fsyntax-only -x c++ -I "$root" "$root/$file" 2>&1)
    if ! grep -q "the compiler reached driver/run_steps.h" <<<"$compiled"; then
      fail "the compiler does not reach the driver header through $shown (the case shows nothing)"
    fi
  fi
  if out=$(run_check "$root"); then
    fail "$file with $shown passes the check"
  elif ! grep -q "$file" <<<"$out"; then
    fail "$file with $shown fails the check without naming the file: $out"
  fi
done

# A cycle between two sub-folders of one layer.
root="$scratch/cycle"
make_tree "$root"
echo '#include "meshcore/repair/b.h"' >"$root/meshcore/geometry/a.h"
echo '#include "../geometry/a.h"' >"$root/meshcore/repair/b.h"
if out=$(run_check "$root"); then
  fail "a cycle between meshcore/geometry and meshcore/repair passes the check"
elif ! grep -q "cycle" <<<"$out"; then
  fail "the cycle is not named as one: $out"
fi

# What the compiler read, from a Ninja build tree: an include through a macro fails, and the
# clean tree passes.
if command -v cmake >/dev/null && command -v ninja >/dev/null && command -v g++ >/dev/null; then
  for kind in clean macro; do
    root="$scratch/deps-$kind"
    make_tree "$root"
    echo 'inline int steps() { return 2; }' >"$root/driver/run_steps.h"
    if [ "$kind" = macro ]; then
      printf '#define STEPS "driver/run_steps.h"\n#include STEPS\nint f() { return steps(); }\n' \
        >"$root/meshcore/geometry/via_macro.cpp"
    else
      printf '#include "meshcore/mesh_types.h"\nint f() { return meshTypes(); }\n' \
        >"$root/meshcore/geometry/via_macro.cpp"
    fi
    cat >"$root/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(scratch LANGUAGES CXX)
add_library(meshcore STATIC meshcore/geometry/via_macro.cpp)
target_include_directories(meshcore PUBLIC "${CMAKE_SOURCE_DIR}")
EOF
    if ! (cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_CXX_COMPILER=g++ >/dev/null &&
          cmake --build "$root/build" >/dev/null); then
      fail "the scratch build for --deps ($kind) does not build"
      continue
    fi
    out=$(run_check "$root" --deps "$root/build")
    rc=$?
    if [ "$kind" = clean ] && [ "$rc" -ne 0 ]; then
      fail "--deps fails a clean tree: $out"
    elif [ "$kind" = macro ] && ! grep -q "via_macro.cpp read (through its includes) driver/run_steps.h" <<<"$out"; then
      fail "--deps does not name the header read through a macro: $out"
    fi
  done
else
  echo "cmake, ninja or g++ missing: the --deps case is not run"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "include check: every case passed"
