#!/usr/bin/env bash
# One LUMO sweep split over machines reached by ssh, with GNU parallel: one shard per machine,
# each writing into its own folder, copied back here and merged with `lumo_sim report`.
#
#   deploy/parallel/sweep-ssh.sh host1 host2 host3
#
# Every host needs lumo_sim and lumo_app from the same build at $LUMO_BIN and the right to make
# network namespaces (see docs/scaling.md).
set -euo pipefail
[ "$#" -ge 1 ] || { echo "usage: $0 HOST..." >&2; exit 2; }
LUMO_BIN=${LUMO_BIN:-lumo/build/release}
OUT=${OUT:-sweeps/$(date +%Y%m%d-%H%M%S)}
hosts=("$@")
n=${#hosts[@]}
mkdir -p "$OUT"

# One slot per host: each shard runs on one of the hosts, one shard at a time on each.
seq 1 "$n" | parallel --jobs 1 --sshlogin "$(IFS=,; echo "${hosts[*]/#/1/}")" \
  --return "$OUT/shard-{}" --cleanup --workdir ... \
  "mkdir -p $OUT && $LUMO_BIN/lumo_sim/lumo_sim sweep --maps all --seeds 1-64 --start random \
   --duration 120 --app $LUMO_BIN/lumo_app --shard {}/$n --out $OUT/shard-{}"

echo "shards in $OUT/shard-*; merge them with: lumo_sim report $OUT/shard-*"
