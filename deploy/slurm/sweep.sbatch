#!/usr/bin/env bash
# One LUMO sweep as a Slurm job array: array task K runs shard K of N, each on a node of its own,
# all writing into one shared folder; deploy/slurm/report.sbatch merges them once all are done.
#
#   array=$(sbatch --parsable --array=1-8 deploy/slurm/sweep.sbatch)      # N = 8 shards
#   sbatch --dependency=afterok:${array%%;*} --export=ALL,SWEEP_JOB_ID=${array%%;*} \
#     deploy/slurm/report.sbatch
#
# The sweep comes from the environment (sbatch passes it on), with these defaults:
#   LUMO_BIN            build folder holding lumo_sim/lumo_sim and lumo_app
#                       ($HOME/lumo/build/release)
#   SWEEP_DIR           shared folder the shards go into, as shard-K
#                       ($HOME/lumo-sweeps/<array job id>)
#   SWEEP_MAPS          --maps (all)
#   SWEEP_SEEDS         --seeds (1-64)
#   SWEEP_START         --start (random)
#   SWEEP_DURATION      --duration in seconds (120)
#   SWEEP_DUST_DENSITY  --dust-density for occupancy maps (lumo_sim's default)
#   SWEEP_SPEED         --speed, the runs' clock in times real time (the sweep's default, 5)
#   SWEEP_JOBS          --jobs (the sweep's default for the task's CPUs, --cpus-per-task below:
#                       16 per CPU at speed 5, 32 in real time, 64 with SWEEP_REALTIME)
#   SWEEP_REALTIME      1: --realtime, each run at a real-time priority (needs root or
#                       CAP_SYS_NICE on the node)
#   SWEEP_SHARDS        N, to run a failed shard K again alone: --array=K (the array's size)
# Every task of one array must see the same values, and so must the report.
#
# Each node needs lumo_sim and lumo_app (the same build everywhere: the report refuses a mix) and
# the right to make network namespaces (root, or unprivileged user namespaces; see
# docs/scaling.md).
#SBATCH --job-name=lumo-sweep
#SBATCH --cpus-per-task=2
#SBATCH --time=00:30:00
#SBATCH --output=lumo-sweep-%A-%a.out
set -euo pipefail

LUMO_BIN=${LUMO_BIN:-$HOME/lumo/build/release}
SWEEP_DIR=${SWEEP_DIR:-$HOME/lumo-sweeps/$SLURM_ARRAY_JOB_ID}
SHARDS=${SWEEP_SHARDS:-${SLURM_ARRAY_TASK_COUNT:?run this as a job array, e.g. sbatch --array=1-8}}

options=()
[ -z "${SWEEP_DUST_DENSITY:-}" ] || options+=(--dust-density "$SWEEP_DUST_DENSITY")
[ -z "${SWEEP_SPEED:-}" ] || options+=(--speed "$SWEEP_SPEED")
[ -z "${SWEEP_JOBS:-}" ] || options+=(--jobs "$SWEEP_JOBS")
[ "${SWEEP_REALTIME:-0}" != 1 ] || options+=(--realtime)

"$LUMO_BIN/lumo_sim/lumo_sim" sweep \
  --maps "${SWEEP_MAPS:-all}" --seeds "${SWEEP_SEEDS:-1-64}" --start "${SWEEP_START:-random}" \
  --duration "${SWEEP_DURATION:-120}" "${options[@]}" \
  --app "$LUMO_BIN/lumo_app" \
  --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" \
  --out "$SWEEP_DIR/shard-$SLURM_ARRAY_TASK_ID"
