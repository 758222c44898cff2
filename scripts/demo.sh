#!/usr/bin/env bash
# Builds dravon and runs it on the bundled example part.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target dravon kelmet
rm -rf out/demo
set +e
build/release/dravon --input examples/bracket.stl --out out/demo
code=$?
set -e
echo "dravon exited with $code (0 ok, 3 partial analysis); bundle in out/demo"
[ -d out/demo ] && ls -l out/demo out/demo/files 2>/dev/null || true
# A published bundle, complete or partial, is a successful demo.
if [ "$code" -eq 0 ] || [ "$code" -eq 3 ]; then
  exit 0
fi
exit "$code"
