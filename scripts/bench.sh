#!/usr/bin/env bash
# Builds a Release tree and runs every benchmark (or those named). Benchmarks
# print ratios against git itself or a plain baseline on the same data.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVIK_TESTS=OFF -DBRENVIK_BENCH=ON >/dev/null
cmake --build build/bench
shopt -s nullglob
for b in build/bench/bench/*/bench_*; do
  name=$(basename "$b")
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "== $name"
  "$b"
done
