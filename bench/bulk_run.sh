#!/usr/bin/env bash
# Bulk runs over COUNT saved messages whose relays are cached, to the loopback SMTP sink:
# `tattlo-cli bulk`, msmtp sending the same messages one process each, and the desktop
# program's bulk run offscreen (with its resident size). Prints messages per second.
# Usage: bench/bulk_run.sh [BUILD_DIR] [COUNT]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
count="${2:-1000}"
bin="$build/bin"
host=127.0.10.200
work="$(mktemp -d /tmp/tattlo-bulk-XXXXXX)"
trap 'kill "$sink" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/current"
cd "$work/current"

"$bin/bench_bulk_seed_tool" "$work/program" "$work/seed" "$count" "$host"
cp "$bin/tattlo-cli" "$work/program/"
"$bin/bench_smtp_sink_tool" "$host" 25 >/dev/null &
sink=$!
sleep 0.3

rate() {  # label, seconds
  awk -v n="$count" -v s="$2" -v l="$1" 'BEGIN { printf "%-28s %6d messages in %6.2f s: %6.0f per second\n", l, n, s, n / s }'
}
timed() {  # label, command...
  local label=$1
  shift
  rm -rf "$work/run"
  cp -r "$work/seed" "$work/run"
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >/dev/null
  t1=$(date +%s.%N)
  rate "$label" "$(echo "$t1 - $t0" | bc)"
}
msmtp_all() {
  for f in "$work"/run/*; do
    /usr/bin/msmtp --host="$host" --port=25 --from=reporter@example.org abuse@net.example <"$f"
  done
}

timed "tattlo-cli bulk" "$work/program/tattlo-cli" bulk "$work/run"
left=$(find "$work/run" -type f | wc -l)
[ "$left" -eq 0 ] || echo "tattlo-cli bulk left $left files" >&2
grep -c "^" "$work/program/TLMail.log" >/dev/null 2>&1 || true
if [ -x /usr/bin/msmtp ]; then timed "msmtp, one process each" msmtp_all; fi
rm -rf "$work/run"
cp -r "$work/seed" "$work/run"
QT_QPA_PLATFORM=offscreen "$bin/bench_desktop_bulk_tool" "$work/program" "$work/run/"
