#!/usr/bin/env bash
# Cold start of the desktop program to its report window shown, offscreen, from the program
# folder as scripts/run starts it: wall time and peak resident size over several runs.
# Usage: bench/desktop_start.sh [BUILD_DIR]
set -euo pipefail
bin="$(cd "${1:-build}/bin" && pwd)"
cd "$bin"
export QT_QPA_PLATFORM=offscreen TATTLO_QUIT_AFTER_START=1
if command -v farm-bench >/dev/null; then
  exec farm-bench -n 20 -- "$bin/tattlo"
fi
for _ in 1 2 3 4 5; do /usr/bin/time -f '%e s %M KB' "$bin/tattlo"; done
