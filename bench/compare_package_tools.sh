#!/usr/bin/env bash
# Side-by-side numbers for signed packages: the C++ benchmark (signature check
# and unpacking of a 20 MiB archive), then `openssl dgst -sha512` on the same
# package file and `xz -d` on the same archive.
#   bench/compare_package_tools.sh [build-dir] [runs]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
bench="$build/bench/bench_core_package"
[[ -x $bench ]] || { echo "no $bench: build the target bench_core_package first" >&2; exit 1; }

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

ORX_BENCH_DUMP_DIR="$dir" "$bench" --benchmark_repetitions=1
xz --format=lzma --keep --stdout "$dir/archive.bin" > "$dir/archive.lzma"

# Best of `runs` wall-clock times of a command, as MB/s of `bytes`.
rate() {
  local label=$1 bytes=$2
  shift 2
  local best=0 start end elapsed
  for ((i = 0; i < runs; i++)); do
    start=$(date +%s%N)
    "$@" > /dev/null
    end=$(date +%s%N)
    elapsed=$((end - start))
    if ((best == 0 || elapsed < best)); then best=$elapsed; fi
  done
  awk -v l="$label" -v b="$bytes" -v ns="$best" 'BEGIN { printf "%-34s %8.1f ms %9.1f MiB/s\n", l, ns / 1e6, b / (ns / 1e9) / 1048576 }'
}

package_bytes=$(stat -c %s "$dir/package.bin")
archive_bytes=$(stat -c %s "$dir/archive.bin")
echo
echo "Same data with the system tools (best of $runs; MiB/s, as the benchmark counts):"
rate "openssl dgst -sha512 package.bin" "$package_bytes" openssl dgst -sha512 "$dir/package.bin"
rate "xz -d archive.lzma (per unpacked)" "$archive_bytes" xz --format=lzma --decompress --stdout "$dir/archive.lzma"
