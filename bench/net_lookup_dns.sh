#!/bin/sh
# Name lookups answered by a name server on loopback (not /etc/hosts): runs bench_net_lookup's
# DNS cases in a network and mount namespace whose resolv.conf names bench/fake_dns.py.
# Needs root (unshare). Usage: bench/net_lookup_dns.sh [build/bin/bench_net_lookup]
set -eu
bench=${1:-build/bin/bench_net_lookup}
here=$(cd "$(dirname "$0")" && pwd)
conf=$(mktemp)
echo "nameserver 127.0.0.1" > "$conf"
exec unshare --mount --net sh -c "
  ip link set lo up
  mount --bind '$conf' /etc/resolv.conf
  python3 '$here/fake_dns.py' 127.0.0.1 53 & server=\$!
  sleep 0.3
  TATTLO_BENCH_DNS_NAME=relay.bench.test '$bench' --benchmark_filter=Dns \
    --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
  kill \$server
  rm -f '$conf'
"
