#!/usr/bin/env bash
# tattlo-cli history and stats as whole processes on a cache whose history holds ROWS
# reports over two years (default a million): the median and the range of RUNS runs each,
# after one run that warms the page cache. The statistics are CountHistory's, as in the
# statistics window.
# Usage: bench/history_stats.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
rows="${2:-1000000}"
runs="${3:-11}"
bin="$build/bin"
work="$(mktemp -d /tmp/tattlo-history-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"

t0=$(date +%s.%N)
"$bin/bench_history_seed_tool" "$work/Tattlo.db" "$rows" 730
t1=$(date +%s.%N)
printf '%d reports seeded in %.1f s; file %s\n' "$rows" "$(echo "$t1 - $t0" | bc)" \
  "$(du -h "$work/Tattlo.db" | cut -f1)"

timed() {  # label, arguments of tattlo-cli
  local label=$1
  shift
  "$bin/tattlo-cli" --app-dir "$bin" "$@" >/dev/null
  local times=() i s e
  for ((i = 0; i < runs; i++)); do
    s=$(date +%s%N)
    "$bin/tattlo-cli" --app-dir "$bin" "$@" >/dev/null
    e=$(date +%s%N)
    times+=($(((e - s) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v l="$label" -v n="$runs" '
    { t[NR] = $1 }
    END { printf "%-40s median %7.1f ms   min %7.1f   max %7.1f   (%d runs)\n",
          l, t[int((n + 1) / 2)] / 1000, t[1] / 1000, t[n] / 1000, n }'
}

since=$(date -u -d '30 days ago' +%F)
timed "tattlo-cli --version (start alone)" --version
timed "stats --days 30" stats --days 30
timed "stats --days 30 --format json" stats --days 30 --format json
timed "stats --days 7" stats --days 7
timed "stats (the whole history)" stats
timed "history --since $since" history --since "$since"
timed "history --since $since --format json" history --since "$since" --format json
