#!/usr/bin/env bash
# Fails when the include graph between the engine's sub-folders has a cycle:
# each folder may include only folders of the layers below it.
set -euo pipefail
cd "$(dirname "$0")/.."
edges=$(
  for f in $(find driver bundle meshcore analysis artifacts -name '*.h' -o -name '*.cpp'); do
    from=$(dirname "$f")
    grep -o '^#include "[a-z_]*/[a-z_/0-9]*\.h"' "$f" | sed 's/#include "\(.*\)"/\1/' |
      while read -r header; do
        to=$(dirname "$header")
        [ "$to" != "$from" ] && echo "$from $to"
      done || true
  done | sort -u
)
if ! printf '%s\n' "$edges" | tsort >/dev/null 2>/tmp/include-graph.$$; then
  echo "include graph between engine folders has a cycle:"
  cat /tmp/include-graph.$$
  rm -f /tmp/include-graph.$$
  exit 1
fi
rm -f /tmp/include-graph.$$
echo "include graph between engine folders: no cycle"
