#!/usr/bin/env bash
# One long message through `tattlo-cli bulk` to the loopback SMTP sink: the peak resident
# size of the run against the file's size, the time it took, and the size of the mail log
# entry it wrote.
# Usage: bench/bulk_large_message.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
megabytes="${2:-200}"
bin="$build/bin"
host=127.0.10.202
work="$(mktemp -d /tmp/tattlo-large-XXXXXX)"
sink=
trap '[ -n "$sink" ] && kill "$sink" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/current"
cd "$work/current"

"$bin/bench_bulk_seed_tool" "$work/program" "$work/seed" 1 "$host" >/dev/null
# The seeded message's headers, then a body of ordinary lines up to the size asked for.
seed="$(ls "$work/seed"/*)"
mkdir "$work/run"
/usr/bin/python3 - "$seed" "$work/run/large.eml" "$megabytes" <<'EOF'
import sys
source, target, megabytes = sys.argv[1], sys.argv[2], int(sys.argv[3])
head = open(source, 'rb').read().split(b'\r\n\r\n', 1)[0]
line = b'Dear winner, claim your prize of 1.000.000.00 at once by answering this mail.\r\n'
with open(target, 'wb') as out:
    out.write(head + b'\r\n\r\n')
    out.write(line * (megabytes * 1024 * 1024 // len(line)))
EOF
size=$(stat -c %s "$work/run/large.eml")
"$bin/bench_smtp_sink_tool" "$host" 25 >/dev/null 2>&1 &
sink=$!
sleep 0.3

/usr/bin/time -f "%M %e" -o "$work/time" "$bin/tattlo-cli" --app-dir "$work/program" \
  bulk "$work/run" >"$work/out" 2>/dev/null || true
read -r peak_kib seconds <"$work/time"
log=$(stat -c %s "$work/program/TLMail.log" 2>/dev/null || echo 0)
awk -v s="$size" -v p="$peak_kib" -v t="$seconds" -v l="$log" 'BEGIN {
  printf "message %.1f MB: peak resident %.1f MB (%.2f x the file), %.2f s; log entry %d bytes\n",
         s / 1048576, p / 1024, p * 1024 / s, t, l }'
cat "$work/out"
