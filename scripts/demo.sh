#!/usr/bin/env bash
# Builds dravon and runs it on the bundled example part.
#   scripts/demo.sh              build build/release, then run
#   scripts/demo.sh --no-build   run the programs of an already built tree
# DEMO_BUILD_DIR picks another build tree (default build/release); the build
# puts both programs in its bin/ folder.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${DEMO_BUILD_DIR:-build/release}
case "${1:-}" in
  "") build=1 ;;
  --no-build) build=0 ;;
  *) echo "usage: scripts/demo.sh [--no-build]" >&2; exit 2 ;;
esac

if [ "$build" -eq 1 ]; then
  bash scripts/install-deps.sh
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build_dir" -j "$(nproc)" --target dravon kelmet
fi

dravon="$build_dir/bin/dravon"
if [ ! -x "$dravon" ]; then
  echo "demo: $dravon is missing; build it with scripts/demo.sh" >&2
  exit 1
fi
out=out/demo
rm -rf "$out"
set +e
# The manifest printed on standard output is the bundle's manifest.json.
"$dravon" --input examples/bracket.stl --out "$out" >/dev/null
code=$?
set -e
echo "dravon exited with $code (0 ok, 3 partial analysis); bundle in $out"
if [ -f "$out/manifest.json" ]; then
  ls -l "$out" "$out/files"
  # The run's status: the manifest's "status" key that comes before any nested object.
  status=$(sed -n 's/^{[^{]*"status": *"\([^"]*\)".*/\1/p' "$out/manifest.json")
  echo "bundle status: ${status:-missing}"
fi
# A published bundle, complete or partial, is a successful demo.
if [ "$code" -eq 0 ] || [ "$code" -eq 3 ]; then
  exit 0
fi
exit "$code"
