#!/usr/bin/env bash
# Cold start of the desktop program to its report window shown, from the program folder as
# scripts/run starts it: wall time and peak resident size over several runs. PLATFORM is
# offscreen (the default) or xcb, on an X display: the one in DISPLAY, else a fresh Xvfb
# (with Mesa's OpenGL, as on a desktop).
# Usage: bench/desktop_start.sh [BUILD_DIR] [offscreen|xcb]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
platform="${2:-offscreen}"
if [ "$platform" = xcb ] && [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$build" xcb
fi
bin="$build/bin"
cd "$bin"
export QT_QPA_PLATFORM="$platform" TATTLO_QUIT_AFTER_START=1
echo "platform: $platform"
if command -v farm-bench >/dev/null; then
  exec farm-bench -n 20 -- "$bin/tattlo"
fi
for _ in 1 2 3 4 5; do /usr/bin/time -f '%e s %M KB' "$bin/tattlo"; done
