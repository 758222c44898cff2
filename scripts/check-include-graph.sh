#!/usr/bin/env bash
# Checks the include graph of the engine: each top folder is a layer and may include only its
# own headers and those of the layers below it (in the order a run's data flows, which is also
# the order of the libraries), and the sub-folders of one layer include each other without a
# cycle.
#
#   bash scripts/check-include-graph.sh                 # the sources as written
#   bash scripts/check-include-graph.sh --deps DIR      # and what the compiler read in build DIR
#
# The sources are read the way the preprocessor reads a directive, so that no spelling it
# accepts slips past: blanks or comments before and after '#' (or its digraph '%:'),
# include_next and import, quotes or angle brackets, lines continued with a backslash, and
# paths relative to the including file ("../../driver/x.h"), resolved as the compiler does
# (a quoted name next to the including file first, then from the project root, which is the
# only include directory of the engine). An include the check cannot follow (a macro) fails.
# With --deps, the headers every compiled engine source read, as the compiler recorded them
# in the Ninja build tree DIR, are checked as well: that covers whatever the preprocessor
# made of the text, for the configuration built.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(common meshcore analysis record artifacts bundle driver)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

deps_dir=""
if [ "${1:-}" = "--deps" ]; then
  deps_dir=${2:?"--deps needs a Ninja build directory"}
fi

sources=$(find "${layers[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \
  -o -name '*.cc' -o -name '*.inc' -o -name '*.ipp' \) | sort)

# a/b/../c -> a/c in awk; "" when the path leaves the project root. Shared by both readings.
awk_normalise='
    function normalise(path,    parts, n, i, out, depth, stack) {
      n = split(path, parts, "/")
      depth = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") {
          if (depth == 0) return ""
          depth--
        } else {
          stack[++depth] = parts[i]
        }
      }
      out = ""
      for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") stack[i]
      return out
    }
'

# Prints "file<TAB>header" for each include of a project file (the header as a path from the
# project root), "file<TAB>?<TAB>directive" for an include whose name is not written out, and
# nothing for a header outside the project (the standard library, system headers).
directives() {
  # shellcheck disable=SC2086
  awk -v known="$(find . -type f -not -path './build*' -not -path './.git/*' | sed 's|^\./||')" '
    BEGIN {
      n = split(known, list, "\n")
      for (i = 1; i <= n; i++) exists[list[i]] = 1
    }
    '"$awk_normalise"'
    function dir_of(path) {
      if (path !~ /\//) return ""
      sub(/\/[^\/]*$/, "", path)
      return path
    }
    function report(line,    rest, opener, closer, name, here, candidate) {
      # Comments inside the directive count as blanks.
      while (match(line, /\/\*([^*]|\*+[^*\/])*\*+\//)) {
        line = substr(line, 1, RSTART - 1) " " substr(line, RSTART + RLENGTH)
      }
      sub(/\/\/.*/, "", line)
      if (!match(line, /^[ \t\f\v]*(#|%:)[ \t\f\v]*(include_next|include|import)/)) return
      rest = substr(line, RSTART + RLENGTH)
      sub(/^[ \t\f\v]*/, "", rest)
      opener = substr(rest, 1, 1)
      closer = opener == "<" ? ">" : (opener == "\"" ? "\"" : "")
      if (closer == "" || index(substr(rest, 2), closer) == 0) {
        printf "%s\t?\t%s\n", FILENAME, line
        return
      }
      name = substr(rest, 2, index(substr(rest, 2), closer) - 1)
      candidate = ""
      if (opener == "\"") {
        here = normalise(dir_of(FILENAME) "/" name)
        if (here in exists) candidate = here
      }
      if (candidate == "") candidate = normalise(name)
      # A header that is not in the project comes from a system directory, unless its path
      # names a project folder (it would not compile then, but the check need not know that).
      if (candidate == "" || (!(candidate in exists) && candidate !~ /^(common|meshcore|analysis|record|artifacts|bundle|driver)\//)) return
      printf "%s\t%s\n", FILENAME, candidate
    }
    FNR == 1 { pending = "" }
    {
      sub(/\r$/, "")
      if (pending != "") { $0 = pending $0; pending = "" }
      if ($0 ~ /\\$/) { pending = substr($0, 1, length($0) - 1); next }
      # A block comment opened on a directive line and closed on a later line is one blank.
      if ($0 ~ /^[ \t\f\v]*(#|%:|\/\*)/ && $0 ~ /\/\*/) {
        probe = $0
        while (match(probe, /\/\*([^*]|\*+[^*\/])*\*+\//)) probe = substr(probe, 1, RSTART - 1) " " substr(probe, RSTART + RLENGTH)
        if (probe ~ /\/\*/) { pending = $0; next }
      }
      if ($0 ~ /(#|%:)/) report($0)
    }
  ' "$@"
}

# Prints "source<TAB>header" for every project header each compiled engine source read. The
# compiler records a path as it opened it: absolute, or relative to the build directory (as
# when a compiler cache rewrites the paths under its base directory).
compiled_includes() {
  local dir=$1
  [ -f "$dir/build.ninja" ] || { echo "--deps: $dir is not a Ninja build directory" >&2; return 1; }
  local root rel
  root=$(pwd -P)
  rel=$(realpath -m --relative-to="$root" "$dir")
  ninja -C "$dir" -t deps | awk -v root="$root/" -v rel="$rel" -v layers="${layers[*]}" '
    '"$awk_normalise"'
    BEGIN { n = split(layers, l, " "); for (i = 1; i <= n; i++) layer[l[i]] = 1 }
    /^[^ ]/ { source = ""; first = 1; next }
    /^    / {
      path = $1
      if (index(path, root) == 1) path = substr(path, length(root) + 1)
      else if (path ~ /^\//) path = ""
      else path = normalise(rel "/" path)
      # What the build generated (the release identity values) belongs to no layer.
      if (index(path, rel "/") == 1) path = ""
      if (first) {
        first = 0
        top = path; sub(/\/.*/, "", top)
        if (path ~ /\.(cpp|cc)$/ && (top in layer)) source = path
        next
      }
      if (source != "" && path != "") print source "\t" path
    }'
}

status=0
edges=""
check_edge() {  # file header how
  local f=$1 header=$2 how=$3
  local from_layer=${f%%/*} to_layer=${header%%/*}
  if [ -z "${rank[$to_layer]+x}" ]; then
    echo "$f $how $header, which is in no layer"
    status=1
  elif [ "${rank[$to_layer]}" -gt "${rank[$from_layer]}" ]; then
    echo "$f $how $header from a higher layer ($from_layer must not use $to_layer)"
    status=1
  fi
}

# shellcheck disable=SC2086
include_list=$(directives $sources)
while IFS=$'\t' read -r f header directive; do
  [ -n "$f" ] || continue
  if [ "$header" = "?" ]; then
    echo "$f: an include the check cannot follow: $directive"
    status=1
    continue
  fi
  check_edge "$f" "$header" includes
  from=${f%/*}
  to=${header%/*}
  [ "$to" != "$from" ] && edges+="$from $to"$'\n'
done <<<"$include_list"

if [ -n "$deps_dir" ]; then
  read_list=$(compiled_includes "$deps_dir") || exit 1
  if [ -z "$read_list" ]; then
    echo "--deps: $deps_dir records no compiled engine source (build it first)"
    exit 1
  fi
  while IFS=$'\t' read -r f header; do
    [ -n "$f" ] || continue
    check_edge "$f" "$header" "read (through its includes)"
  done <<<"$read_list"
fi

if ! printf '%s' "$edges" | sort -u | tsort >/dev/null 2>/tmp/include-graph.$$; then
  echo "include graph between engine folders has a cycle:"
  cat /tmp/include-graph.$$
  status=1
fi
rm -f /tmp/include-graph.$$
if [ "$status" -eq 0 ]; then
  echo "include graph: every folder uses only its own layer and those below (${layers[*]})"
fi
exit "$status"
