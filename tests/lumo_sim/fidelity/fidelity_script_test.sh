#!/usr/bin/env bash
# scripts/fidelity at speed 1, the one every lumo_sim runs at: a row alone and one beside 32 runs,
# each measured from the traces of its own sweep; and bad settings refused.
# Usage: fidelity_script_test.sh SCRIPT LUMO_SIM LUMO_APP LUMO_SIM_FIDELITY
set -euo pipefail
script=$1 sim=$2 app=$3 program=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
FIDELITY_SPEEDS=fast FIDELITY_PROGRAM=$program "$script" "$sim" "$app" 2>"$work/err" || status=$?
if [[ $status != 2 ]] || ! grep -q 'FIDELITY_SPEEDS holds "fast"' "$work/err"; then
    echo "a bad speed: status $status, $(cat "$work/err")"
    exit 1
fi

FIDELITY_SPEEDS=1 FIDELITY_SECONDS=5 FIDELITY_OUT=$work/out FIDELITY_PROGRAM=$program \
    "$script" "$sim" "$app" | tee "$work/table"

grep -Eq '^ +1  alone +[0-9.-]+/' "$work/table" || { echo "no row alone"; exit 1; }
grep -Eq '^ +1  beside 32 +[0-9.-]+/' "$work/table" || { echo "no row beside 32"; exit 1; }
# Two rows, each of the 8 runs of its own sweep, with loops and reports timed near their nominal.
jq -se 'length == 2 and all(.[]; .figures.traces == 8 and .figures.dust_loop_ms.count >= 100
        and (.figures.dust_loop_ms.median - 60 | fabs) < 10
        and (.figures.report_ms.median - 20 | fabs) < 5)' "$work/out/fidelity.jsonl" >/dev/null ||
    { echo "the rows measured less than they should:"; cat "$work/out/fidelity.jsonl"; exit 1; }
# The load beside was a sweep of 32 runs of its own.
[[ $(find "$work/out/speed-1-beside-load/runs" -name trace.jsonl | wc -l) == 32 ]] ||
    { echo "the load sweep had not 32 runs"; exit 1; }
echo "scripts/fidelity: ok"
