#!/usr/bin/env bash
# The report of a LUMO sweep run by deploy/slurm/sweep.sbatch: merges every shard's folder into
# one report.html and summary.json in $SWEEP_DIR/report. Submit it right after the array, to run
# once every task of the array has succeeded:
#
#   array=$(sbatch --parsable --array=1-8 deploy/slurm/sweep.sbatch)
#   sbatch --dependency=afterok:${array%%;*} --export=ALL,SWEEP_JOB_ID=${array%%;*} \
#     deploy/slurm/report.sbatch
#
# From the environment, as for the array:
#   LUMO_BIN      build folder holding lumo_sim/lumo_sim ($HOME/lumo/build/release)
#   SWEEP_DIR     the folder holding the shards ($HOME/lumo-sweeps/$SWEEP_JOB_ID)
#   SWEEP_JOB_ID  the array's job id, needed only when SWEEP_DIR is not given
# If a task fails, afterok is never met: Slurm keeps this job pending (or cancels it, with
# DependencyParameters=kill_invalid_depend). Run the failed shard again, then this script with
# sbatch alone; runs that no shard holds are named as missing in the report.
#SBATCH --job-name=lumo-report
#SBATCH --cpus-per-task=1
#SBATCH --time=00:30:00
#SBATCH --output=lumo-report-%j.out
set -euo pipefail

LUMO_BIN=${LUMO_BIN:-$HOME/lumo/build/release}
SWEEP_DIR=${SWEEP_DIR:-$HOME/lumo-sweeps/${SWEEP_JOB_ID:?set SWEEP_DIR, or SWEEP_JOB_ID to the array job id}}

shards=("$SWEEP_DIR"/shard-*)
[ -d "${shards[0]}" ] || { echo "no shard-* folder in $SWEEP_DIR" >&2; exit 2; }
"$LUMO_BIN/lumo_sim/lumo_sim" report "${shards[@]}" --out "$SWEEP_DIR/report"
