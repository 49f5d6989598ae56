#!/usr/bin/env bash
# Builds the libFuzzer targets in a clang build folder (FUZZ_BUILD_DIR,
# default build/fuzz) and runs each for a while (FUZZ_SECONDS, default 20).
# Every executable named fuzz_* joins in and takes its seeds from any folder
# tests/.../fuzz/seeds/<executable name>/. A crash stops the
# script with the fuzzer's report; the crashing input stays in crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD_DIR:-build/fuzz}
command -v clang++ >/dev/null || { echo "fuzz.sh: clang++ is not installed" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_C_FLAGS_DEBUG="-g -O1 -fsanitize=fuzzer-no-link" \
      -DCMAKE_CXX_FLAGS_DEBUG="-g -O1 -fsanitize=fuzzer-no-link" \
      -DBRENVIK_SANITIZE=ON -DBRENVIK_FUZZ=ON -DBRENVIK_TESTS=ON -DBRENVIK_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1"
mapfile -t fuzzers < <(find "$build" -type f -name 'fuzz_*' -perm -u+x | sort)
for f in "${fuzzers[@]}"; do
  name=$(basename "$f")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus" "$build/crashes"
  mapfile -t seeds < <(find tests -type d -path "*/fuzz/seeds/$name")
  echo "== $name (${seconds}s)"
  log="$build/$name.log"
  if ! "$f" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
       "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$name failed; the input is in $build/crashes/"
    exit 1
  fi
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|Done )' "$log" || true
done
