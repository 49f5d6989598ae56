#!/usr/bin/env bash
# Installs what is missing, builds the program (Release) and its icons, and
# starts it with the repositories given on the command line.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRENVIK_TESTS=OFF -DBRENVIK_BENCH=OFF >/dev/null
cmake --build build/release --target brenvik brenvik_icons
exec build/release/brenvik "$@"
