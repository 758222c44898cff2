#!/usr/bin/env bash
# The whole run of the built `dravon` beside `admesh -e` on the same generated parts, one
# program at a time pinned to one core: CPU seconds (user + system) and peak resident memory of
# each, and whether each part meets its target.
#
#   bash bench/whole_run_vs_admesh.sh [--parts a,b] [--build-dir DIR] [--core N] [--keep]
#                                     [--no-build]
#
# Parts (write_bench_parts --list): sphere, spiky, pins, fancap, book, bicone, fancaptetra,
# fourcaps, foldedtorus, foldedtorus50k, sphere160k. Targets, as CPU-time ratios: sphere within
# 5x admesh; spiky and pins within 6x; fancap within 60x; the bicone (1M faces around two poles
# that are not flat), the fan-capped cylinder with a far tetrahedron (two shells) and the four
# fan-capped cylinders within 30x; the book within 3x dravon on sphere160k (a sphere of as many
# faces), which is run with it. The folded torus (200k faces, each spanning the part) has a
# target in CPU seconds: within 120 s, exit 0 or 3; foldedtorus50k, a quarter of it, has none.
#
# --build-dir is an optimised build tree configured with -DVANTREL_BENCH=ON (default
# build/release); the script builds `dravon` and `write_bench_parts` there unless --no-build.
# The parts and bundles go to a scratch folder, removed at the end unless --keep. `admesh` comes
# from Debian's package and is installed when missing; the timings come from GNU time.
set -euo pipefail
# The whole script is one block, read before any of it runs, so an edit during a run is harmless.
{
cd "$(dirname "$0")/.."

build_dir=build/release
parts=""
core=0
keep=0
build=1
usage() {
  sed -n 's/^#   //p' "$0" >&2
  exit 2
}
while [ $# -gt 0 ]; do
  case $1 in
    --parts) parts=${2:?}; shift 2 ;;
    --build-dir) build_dir=${2:?}; shift 2 ;;
    --core) core=${2:?}; shift 2 ;;
    --keep) keep=1; shift ;;
    --no-build) build=0; shift ;;
    *) usage ;;
  esac
done

if ! command -v admesh >/dev/null; then
  echo "installing admesh" >&2
  if [ "$(id -u)" -eq 0 ]; then
    apt-get install -y admesh >&2
  else
    sudo apt-get install -y admesh >&2
  fi
fi
gnu_time=/usr/bin/time
if ! "$gnu_time" -f %M true >/dev/null 2>&1; then
  echo "GNU time is needed at $gnu_time (Debian package: time)" >&2
  exit 1
fi

if [ "$build" -eq 1 ]; then
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    echo "$build_dir is not a build tree; configure it first:" >&2
    echo "  cmake -S . -B $build_dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_BENCH=ON" >&2
    exit 1
  fi
  cmake --build "$build_dir" --target dravon write_bench_parts >&2
fi
dravon=$build_dir/bin/dravon
writer=$build_dir/bench/write_bench_parts
for program in "$dravon" "$writer"; do
  [ -x "$program" ] || { echo "missing $program" >&2; exit 1; }
done

all_parts=$("$writer" --list | cut -f1 | paste -sd, -)
IFS=, read -r -a chosen <<<"${parts:-$all_parts}"
for part in "${chosen[@]}"; do
  [[ ",$all_parts," == *",$part,"* ]] || { echo "unknown part $part (parts: $all_parts)" >&2; exit 2; }
done
# The book is measured against dravon on the sphere of as many faces.
if [[ " ${chosen[*]} " == *" book "* && " ${chosen[*]} " != *" sphere160k "* ]]; then
  chosen+=(sphere160k)
fi

scratch=$(mktemp -d "${TMPDIR:-/tmp}/whole-run-vs-admesh.XXXXXX")
if [ "$keep" -eq 0 ]; then
  trap 'rm -rf "$scratch"' EXIT
fi
echo "scratch folder $scratch, core $core, $(git rev-parse --short HEAD 2>/dev/null || echo '?')" >&2

# Runs a command pinned to the core; sets cpu_s (user + system), peak_kib, wall_s and code.
measure() {  # log, command...
  local log=$1 times
  shift
  times=$scratch/times
  set +e
  "$gnu_time" -o "$times" -f '%U %S %M %e' taskset -c "$core" "$@" >"$log" 2>&1
  code=$?
  set -e
  read -r user sys peak_kib wall_s < <(tail -n 1 "$times")
  cpu_s=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}

declare -A faces dravon_cpu dravon_wall dravon_peak dravon_code bundle admesh_cpu admesh_peak
for part in "${chosen[@]}"; do
  read -r _ faces[$part] stl < <("$writer" "$scratch" "$part")
  out=$scratch/$part-bundle

  echo "$part: admesh -e" >&2
  measure "$scratch/$part-admesh.log" admesh -e "$stl"
  admesh_cpu[$part]=$cpu_s
  admesh_peak[$part]=$peak_kib
  # Without the whole file read as binary STL the peer's figure is no reference.
  if [ "$code" -ne 0 ] ||
    ! grep -Eq "Number of facets +: +${faces[$part]} " "$scratch/$part-admesh.log"; then
    echo "$part: admesh did not read the part (exit $code, log $scratch/$part-admesh.log)" >&2
    admesh_cpu[$part]=-
  fi

  echo "$part: dravon" >&2
  rm -rf "$out"
  measure "$scratch/$part-dravon.log" "$dravon" --input "$stl" --out "$out"
  dravon_cpu[$part]=$cpu_s
  dravon_wall[$part]=$wall_s
  dravon_peak[$part]=$peak_kib
  dravon_code[$part]=$code
  # The run's status: the manifest's "status" key that comes before any nested object.
  bundle[$part]=$(sed -n 's/^{[^{]*"status": *"\([^"]*\)".*/\1/p' "$out/manifest.json" 2>/dev/null)
  bundle[$part]=${bundle[$part]:-missing}
  echo "$part: dravon ${dravon_cpu[$part]} s, exit $code, bundle ${bundle[$part]}" >&2
  if [ "$keep" -eq 0 ]; then
    rm -rf "$stl" "$out"
  fi
done

printf '%-11s %9s %9s %8s %9s %8s %8s %8s %5s %-8s %-22s %8s %s\n' part faces dravon_s wall_s \
  admesh_s ratio B/face adm_B/f exit bundle target measured met
for part in "${chosen[@]}"; do
  f=${faces[$part]}
  ratio=$(awk -v d="${dravon_cpu[$part]}" -v a="${admesh_cpu[$part]}" \
    'BEGIN { if (a + 0 > 0) printf "%.1f", d / a; else print "-" }')
  per_face=$(awk -v k="${dravon_peak[$part]}" -v f="$f" 'BEGIN { printf "%.0f", k * 1024 / f }')
  admesh_per_face=$(awk -v k="${admesh_peak[$part]}" -v f="$f" 'BEGIN { printf "%.0f", k * 1024 / f }')
  target="-" measured="-" met="-" limit=""
  case $part in
    sphere) limit=5 ;;
    spiky | pins) limit=6 ;;
    fancap) limit=60 ;;
    bicone | fancaptetra | fourcaps) limit=30 ;;
  esac
  if [ -n "$limit" ]; then
    target="<= ${limit}x admesh"
    measured=$ratio
  elif [ "$part" = foldedtorus ]; then
    target="<= 120 s, exit 0 or 3"
    measured=${dravon_cpu[$part]}
    met=$(awk -v m="$measured" -v c="${dravon_code[$part]}" \
      'BEGIN { print (m <= 120 && (c == 0 || c == 3)) ? "yes" : "no" }')
  elif [ "$part" = book ]; then
    limit=3
    target="<= 3x dravon sphere160k"
    measured=$(awk -v d="${dravon_cpu[book]}" -v s="${dravon_cpu[sphere160k]}" \
      'BEGIN { if (s > 0) printf "%.1f", d / s; else print "-" }')
  fi
  if [ -n "$limit" ]; then
    met=$(awk -v m="$measured" -v l="$limit" 'BEGIN { print (m != "-" && m <= l) ? "yes" : "no" }')
  fi
  printf '%-11s %9s %9s %8s %9s %8s %8s %8s %5s %-8s %-22s %8s %s\n' "$part" "$f" \
    "${dravon_cpu[$part]}" "${dravon_wall[$part]}" "${admesh_cpu[$part]}" "$ratio" "$per_face" \
    "$admesh_per_face" "${dravon_code[$part]}" "${bundle[$part]}" "$target" "$measured" "$met"
done
exit
}
