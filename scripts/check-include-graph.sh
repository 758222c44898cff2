#!/usr/bin/env bash
# Checks the include graph of the engine: each top folder is a layer and may include only its
# own headers and those of the layers below it (in the order a run's data flows, which is also
# the order of the libraries), and the sub-folders of one layer include each other without a
# cycle.
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(common meshcore analysis record artifacts bundle driver)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
edges=""
while IFS= read -r f; do
  from=$(dirname "$f")
  from_layer=${f%%/*}
  while IFS= read -r header; do
    to_layer=${header%%/*}
    if [ -z "${rank[$to_layer]+x}" ]; then
      echo "$f includes $header, which is in no layer"
      status=1
    elif [ "${rank[$to_layer]}" -gt "${rank[$from_layer]}" ]; then
      echo "$f includes $header from a higher layer ($from_layer must not use $to_layer)"
      status=1
    fi
    to=$(dirname "$header")
    [ "$to" != "$from" ] && edges+="$from $to"$'\n'
  done < <(sed -n 's/^#include "\([a-z_0-9]*\/[a-z_/0-9]*\.h\)".*/\1/p' "$f")
done < <(find "${layers[@]}" -name '*.h' -o -name '*.cpp' | sort)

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
