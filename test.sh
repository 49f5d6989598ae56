#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole suite. Window tests run
# against a private Xvfb server started here. Extra arguments go to ctest
# (for example: ./test.sh -R Log).
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh --test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
      -DBRENVIK_SANITIZE=ON >/dev/null
cmake --build build/test

# A private X server: the suite never touches the user's desktop. Xvfb picks
# a free display itself and writes its number, so runs side by side never race.
dfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$dfile" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -f "$dfile"' EXIT
for _ in $(seq 1 100); do [ -s "$dfile" ] && break; sleep 0.1; done
display=":$(head -n1 "$dfile")"
for _ in $(seq 1 50); do xdpyinfo -display "$display" >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY="$display"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export BRENVIK_FONT="DejaVu Sans" BRENVIK_MONO_FONT="DejaVu Sans Mono"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1"
export GIT_CONFIG_NOSYSTEM=1

ctest --test-dir build/test --output-on-failure -j"$(nproc)" "$@"

# A short run of the parser fuzzers on every full run (skipped when ctest was
# narrowed with arguments, or with BRENVIK_FUZZ=0).
if [ $# -eq 0 ] && [ "${BRENVIK_FUZZ:-1}" != 0 ]; then
  scripts/fuzz.sh
fi
