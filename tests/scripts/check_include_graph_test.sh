#!/usr/bin/env bash
# The layer check against a scratch tree: a clean tree passes, and every spelling of an include
# that the compiler follows from a lower layer into a higher one fails it, as does a cycle
# between the sub-folders of a layer. Each spelling is first compiled, to show that the
# compiler does reach the higher layer's header through it; and the spellings that only look
# like such an include compile without reaching it and pass.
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

# file in the scratch tree | its text (printf format; @ROOT@ stands for the tree) | a command
# that completes the tree | the file the check must name (the first one when not given). The
# cases share one tree, each file under its own name, and the check must name every one.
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
  'meshcore/geometry/bypass.cpp|#include "@ROOT@/driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#import "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#include_next "driver/run_steps.h"\n'
  # Sources and headers by every extension, and any file an include names.
  'meshcore/geometry/bypass.c|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cxx|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.c++|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.hxx|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.hh|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.inl|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.ipp|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.tpp|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.ixx|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.H|#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#include "steps.def"\n|echo "#include \"driver/run_steps.h\"" >meshcore/geometry/steps.def|meshcore/geometry/steps.def'
  # Symbolic links: to a higher file, to a higher folder, a layer that is one, and one outside
  # the layer folders that the include goes through.
  'meshcore/geometry/bypass.cpp|#include "steps.h"\n|ln -s ../../driver/run_steps.h meshcore/geometry/steps.h|meshcore/geometry/steps.h'
  'meshcore/geometry/bypass.cpp|#include "meshcore/drv/run_steps.h"\n|ln -s ../driver meshcore/drv|meshcore/drv'
  'meshcore/geometry/bypass.cpp|#include "drv/run_steps.h"\n|ln -s driver drv'
  'meshcore/geometry/bypass.cpp|#include "drv2/../../driver/run_steps.h"\n|ln -s meshcore/geometry drv2'
  # Byte-order mark, bare carriage returns, and what only looks like a comment opening.
  'meshcore/geometry/bypass.cpp|\357\273\277#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|// a note\r#include "driver/run_steps.h"\r'
  'meshcore/geometry/bypass.cpp|#define A 1 // a /* note\n#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|#define A "/*"\n#include "driver/run_steps.h"\n'
  "meshcore/geometry/bypass.cpp|int n = 1'000; /* note */\n#include \"driver/run_steps.h\"\n"
  "meshcore/geometry/bypass.cpp|char q = '\"'; /* note */\n#include \"driver/run_steps.h\"\n"
  'meshcore/geometry/bypass.cpp|#include "common/names.h" /* a\n*/ int y;\n#include "driver/run_steps.h"\n'
  'meshcore/geometry/bypass.cpp|const char* u = R"x(\n)"\n)x";\n#include "driver/run_steps.h"\n'
  # A header elsewhere in the project: in no layer, or a copy of a higher one.
  'meshcore/geometry/bypass.cpp|#include "tools/steps.h"\n|mkdir -p tools && echo "#error \"the compiler reached driver/run_steps.h\"" >tools/steps.h'
  'meshcore/geometry/bypass.cpp|#include "tools/run_steps.h"\n|mkdir -p tools && cp driver/run_steps.h tools/'
)
# A layer folder that is a link needs a tree of its own.
alone=('meshcore/geometry/bypass.cpp|#include "common/run_steps.h"\n|rm -r common && ln -s driver common|common')

# Whether a line of the check's output is about the file: starts with its name.
says_of() {  # output file
  local line
  while IFS= read -r line; do
    [[ $line == "$2 "* || $line == "$2:"* ]] && return 0
  done <<<"$1"
  return 1
}

try_cases() {  # tree entries...
  local root=$1 i=0 entry file text setup named shown compiled out
  shift
  make_tree "$root"
  local -a files=() names=() shows=()
  for entry in "$@"; do
    IFS='|' read -r file text setup named <<<"$entry"
    [ $# -eq 1 ] || file="${file%.*}_$((i += 1)).${file##*.}"
    # shellcheck disable=SC2059
    printf "${text//@ROOT@/$(cd "$root" && pwd -P)}" >"$root/$file"
    [ -z "$setup" ] || (cd "$root" && eval "$setup")
    shown=$(printf '%q' "$text${setup:+ ($setup)}")
    files+=("$file")
    names+=("${named:-$file}")
    shows+=("$shown")
  done
  if command -v g++ >/dev/null; then
    for i in "${!files[@]}"; do
      [[ ${files[$i]} == meshcore/* ]] || continue
      compiled=$(g++ -std=c++20 -fsyntax-only -x c++ -I "$root" "$root/${files[$i]}" 2>&1)
      if ! grep -q "the compiler reached driver/run_steps.h" <<<"$compiled"; then
        fail "the compiler does not reach the driver header through ${shows[$i]} (the case shows nothing)"
      fi
    done
  fi
  out=$(run_check "$root")
  local missed=0
  for i in "${!files[@]}"; do
    if ! says_of "$out" "${names[$i]}"; then
      fail "${files[$i]} with ${shows[$i]} passes the check"
      missed=1
    fi
  done
  [ "$missed" -eq 0 ] || printf 'The check said:\n%s\n' "$out"
}
try_cases "$scratch/cases" "${cases[@]}"
try_cases "$scratch/alone" "${alone[@]}"

# What only looks like an include of a higher layer: the compiler does not reach the header,
# and the check passes a tree of them all.
looks_like=(
  'const char* t = R"(\n#include "driver/run_steps.h"\n)";\n'
  'const auto* t = u8R"a(\n)"\n#include "driver/run_steps.h"\n)a";\n'
  'int x; /* a note\n#include "driver/run_steps.h"\n*/\n'
  '#define X 1 \\ \n#include "driver/run_steps.h"\n'
  '#include "common//names.h"\n'
  '#include <common//names.h>\n'
)
root="$scratch/looks-like"
make_tree "$root"
for i in "${!looks_like[@]}"; do
  file="$root/meshcore/geometry/text_$i.cpp"
  # shellcheck disable=SC2059
  printf "${looks_like[$i]}" >"$file"
  if command -v g++ >/dev/null &&
     ! compiled=$(g++ -std=c++20 -fsyntax-only -w -x c++ -I "$root" "$file" 2>&1); then
    fail "$(printf '%q' "$(cat "$file")") does not compile (the case shows nothing): $compiled"
  fi
done
if ! out=$(run_check "$root"); then
  fail "what only looks like an include of a higher layer fails the check: $out"
fi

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

# What the compiler read, from a Ninja build tree. The clean tree passes; in the others each
# source reaches the driver's header in one way the sources as written do not show: a macro, a
# source by another extension, a symbolic link, a copy of the header the build made, a header
# the build generated that no layer owns, and a unity source of the meshcore target.
# build | source | its text (printf format)
deps_sources=(
  'clean|meshcore/geometry/via_macro.cpp|#include "meshcore/mesh_types.h"\nint f() { return meshTypes(); }\n'
  'holes|meshcore/geometry/via_macro.cpp|#define STEPS "driver/run_steps.h"\n#include STEPS\nint f() { return steps(); }\n'
  'holes|meshcore/geometry/via_other.cxx|#define STEPS "driver/run_steps.h"\n#include STEPS\nint g() { return steps(); }\n'
  'holes|meshcore/geometry/via_link.cpp|#define STEPS "steps_link.h"\n#include STEPS\nint h() { return steps(); }\n'
  'holes|meshcore/geometry/via_copy.cpp|#include "steps_copy.h"\nint i() { return steps(); }\n'
  'holes|meshcore/geometry/via_generated.cpp|#include "made.h"\nint j() { return made(); }\n'
  'unity|meshcore/geometry/via_macro.cpp|#define STEPS "driver/run_steps.h"\n#include STEPS\nint f() { return steps(); }\n'
  'unity|meshcore/geometry/plain.cpp|#include "meshcore/mesh_types.h"\nint g() { return meshTypes(); }\n'
)
# build | what the check must say
deps_expected=(
  'holes|meshcore/geometry/via_macro.cpp read (through its includes) driver/run_steps.h from a higher layer'
  'holes|meshcore/geometry/via_other.cxx read (through its includes) driver/run_steps.h from a higher layer'
  'holes|meshcore/geometry/via_link.cpp read (through its includes) driver/run_steps.h from a higher layer'
  'holes|meshcore/geometry/via_copy.cpp read (through its includes) build/generated/steps_copy.h (a copy of driver/run_steps.h) from a higher layer'
  'holes|meshcore/geometry/via_generated.cpp read (through its includes) build/generated/made.h, which the build generated and no layer owns'
  'unity|build/meshcore/CMakeFiles/meshcore.dir/Unity/unity_0_cxx.cxx read (through its includes) driver/run_steps.h from a higher layer'
)
if command -v cmake >/dev/null && command -v ninja >/dev/null && command -v g++ >/dev/null; then
  for kind in clean holes unity; do
    root="$scratch/deps-$kind"
    make_tree "$root"
    echo 'inline int steps() { return 2; }' >"$root/driver/run_steps.h"
    [ "$kind" != holes ] || ln -s ../../driver/run_steps.h "$root/meshcore/geometry/steps_link.h"
    sources=""
    for entry in "${deps_sources[@]}"; do
      IFS='|' read -r build file text <<<"$entry"
      [ "$build" = "$kind" ] || continue
      # shellcheck disable=SC2059
      printf "$text" >"$root/$file"
      sources+=" ${file#meshcore/}"
    done
    printf 'cmake_minimum_required(VERSION 3.25)\nproject(scratch LANGUAGES CXX)\nadd_subdirectory(meshcore)\n' \
      >"$root/CMakeLists.txt"
    cat >"$root/meshcore/CMakeLists.txt" <<EOF
configure_file(../driver/run_steps.h "\${CMAKE_BINARY_DIR}/generated/steps_copy.h" COPYONLY)
file(WRITE "\${CMAKE_BINARY_DIR}/generated/made.h" "inline int made() { return 4; }\n")
add_library(meshcore STATIC$sources)
target_include_directories(meshcore PUBLIC "\${CMAKE_SOURCE_DIR}" "\${CMAKE_BINARY_DIR}/generated")
EOF
    unity=OFF
    [ "$kind" != unity ] || unity=ON
    if ! (cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_CXX_COMPILER=g++ \
            -DCMAKE_UNITY_BUILD=$unity >/dev/null && cmake --build "$root/build" >/dev/null); then
      fail "the scratch build for --deps ($kind) does not build"
      continue
    fi
    out=$(run_check "$root" --deps "$root/build")
    rc=$?
    if [ "$kind" = clean ] && [ "$rc" -ne 0 ]; then
      fail "--deps fails a clean tree: $out"
    fi
    for entry in "${deps_expected[@]}"; do
      [ "${entry%%|*}" = "$kind" ] || continue
      grep -qF "${entry#*|}" <<<"$out" || fail "--deps does not say \"${entry#*|}\": $out"
    done
  done
else
  echo "cmake, ninja or g++ missing: the --deps case is not run"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "include check: every case passed"
