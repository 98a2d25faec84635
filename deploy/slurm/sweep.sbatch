#!/usr/bin/env bash
# One LUMO sweep as a Slurm job array: array task K runs shard K of N, each on a node of its own,
# all writing into one shared folder; `lumo_sim report` merges them afterwards.
#
#   sbatch --array=1-8 deploy/slurm/sweep.sbatch      # N = 8 shards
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
SHARDS=${SLURM_ARRAY_TASK_COUNT:?run this as a job array, e.g. sbatch --array=1-8}

"$LUMO_BIN/lumo_sim/lumo_sim" sweep \
  --maps all --seeds 1-64 --start random --duration 120 \
  --app "$LUMO_BIN/lumo_app" \
  --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" \
  --out "$SWEEP_DIR/shard-$SLURM_ARRAY_TASK_ID"
