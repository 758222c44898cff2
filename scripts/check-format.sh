#!/usr/bin/env bash
# Checks that every tracked C++ source and header is laid out as the checked-in .clang-format
# says, with Debian's clang-format (installed when missing): its version decides the layout, so
# CI and a developer's machine use the same one. Names each file that differs and exits
# non-zero when any does.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang-format >/dev/null; then
  echo "installing clang-format" >&2
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-format >&2
  else
    sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-format >&2
  fi
fi
clang-format --version

mapfile -t files < <(git ls-files '*.h' '*.cpp')
report=$(mktemp)
trap 'rm -f "$report"' EXIT
rc=0
printf '%s\0' "${files[@]}" |
  xargs -0 -n 32 -P "$(nproc)" clang-format --dry-run --Werror --style=file 2>"$report" || rc=$?
if [ "$rc" -ne 0 ]; then
  # One finding per differing line; the file names, each once.
  differing=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' "$report" |
    sort -u)
  if [ -z "$differing" ]; then
    cat "$report"
    echo "clang-format failed (exit $rc)"
    exit 1
  fi
  echo "$differing"
  echo "$(wc -l <<<"$differing") of ${#files[@]} files differ from .clang-format" \
    "(clang-format -i FILE rewrites one)"
  exit 1
fi
echo "format: all ${#files[@]} files match .clang-format"
