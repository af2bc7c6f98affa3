#!/usr/bin/env bash
# Idle memory of the desktop program: starts it offscreen from its program folder, lets it
# settle, and prints its resident size and whether the browser engine is mapped.
# Usage: bench/desktop_idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
bin="$(cd "${1:-build}/bin" && pwd)"
settle="${2:-3}"
cd "$bin"
export QT_QPA_PLATFORM=offscreen
for _ in 1 2 3; do
  "$bin/tattlo" 2>/dev/null &
  pid=$!
  sleep "$settle"
  rss=$(awk '/^VmRSS/ {print $2, $3}' "/proc/$pid/status")
  if grep -q WebEngine "/proc/$pid/maps"; then engine=loaded; else engine="not loaded"; fi
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  echo "idle resident size: $rss; browser engine $engine"
done
