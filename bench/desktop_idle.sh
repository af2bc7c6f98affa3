#!/usr/bin/env bash
# Idle memory of the desktop program: starts it from its program folder, lets it settle, and
# prints its resident size and whether the browser engine and an OpenGL driver are mapped.
# PLATFORM is offscreen (the default) or xcb, on an X display: the one in DISPLAY, else a
# fresh Xvfb (with Mesa's OpenGL, as on a desktop).
# Usage: bench/desktop_idle.sh [BUILD_DIR] [SECONDS] [offscreen|xcb]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
settle="${2:-3}"
platform="${3:-offscreen}"
if [ "$platform" = xcb ] && [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a "$0" "$build" "$settle" xcb
fi
bin="$build/bin"
cd "$bin"
export QT_QPA_PLATFORM="$platform"
echo "platform: $platform"
for _ in 1 2 3; do
  "$bin/tattlo" 2>/dev/null &
  pid=$!
  sleep "$settle"
  rss=$(awk '/^VmRSS/ {print $2, $3}' "/proc/$pid/status")
  if grep -q WebEngine "/proc/$pid/maps"; then engine=loaded; else engine="not loaded"; fi
  # Mesa's GLX/EGL vendor libraries, its DRI drivers and LLVM (libGL, libEGL and libOpenGL
  # themselves are small dispatchers that Qt's GUI library always links).
  if grep -qE 'libGLX_|libEGL_|_dri\.so|libgallium|libLLVM' "/proc/$pid/maps"; then
    gl=loaded
  else
    gl="not loaded"
  fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "idle resident size: $rss; browser engine $engine; OpenGL driver $gl"
done
