#!/usr/bin/env bash
# Builds a Release tree and runs every benchmark (or those named). Benchmarks
# print ratios against git itself or a plain baseline on the same data.
# Generated repositories are kept in build/bench-data (or $BRENVIK_BENCH_DATA).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --test
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVIK_TESTS=OFF -DBRENVIK_BENCH=ON -DBRENVIK_BENCH_SWITCHES=ON >/dev/null
cmake --build build/bench
shopt -s nullglob
for b in build/bench/bench/*/bench_*; do
  [ -f "$b" ] && [ -x "$b" ] || continue  # CMake's own folders match too
  name=$(basename "$b")
  if [ $# -gt 0 ] && [[ ! " $* " == *" $name "* ]]; then continue; fi
  echo "== $name"
  case $name in
    # The 1,000,000-commit repository is built once, under build/bench-data.
    bench_history | bench_load) "$b" --big ;;
    *) "$b" ;;
  esac
done
