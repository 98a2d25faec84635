#!/usr/bin/env bash
# A real run of lumo_app exported as MCAP and read back with the MCAP project's reader
# (@mcap/core, browser/mcap_check.mjs) against its trace; a sweep with --mcap, whose every run
# leaves a file that opens; and what `lumo_sim export` refuses.
#   mcap_export_test.sh LUMO_SIM LUMO_APP NODE
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
app=$2
node=$3
check="$(dirname "$0")/../browser/mcap_check.mjs"

# 8 s of the living room on the virtual clock, the controller switched on at once.
own_network "$sim" --headless --autostart --duration 8 --clock virtual --app "$app" \
  --map living_room --seed 3 --trace "$dir/trace.jsonl" --summary "$dir/summary.json" \
  >"$dir/run.txt" 2>&1 || fail "the run failed: $(tail -5 "$dir/run.txt")"
if "$sim" export --mcap "$dir/trace.jsonl" --out "$dir/run.mcap" >"$dir/export.txt" 2>&1; then
  ok "exported: $(cat "$dir/export.txt")"
  "$node" "$check" "$dir/run.mcap" "$dir/trace.jsonl" "$dir/summary.json" || fail "the MCAP file does not hold the run"
else
  fail "the export failed: $(cat "$dir/export.txt")"
fi

# A sweep with --mcap: a file beside each run's trace.
"$sim" sweep --maps empty_room,bedroom --seeds 1 --duration 3 --app "$app" --mcap \
  --out "$dir/sweep" >"$dir/sweep.txt" 2>&1 || fail "the sweep failed: $(tail -5 "$dir/sweep.txt")"
traces=$(find "$dir/sweep/runs" -name trace.jsonl | wc -l)
files=("$dir"/sweep/runs/*/run.mcap)
[ "$traces" -eq 2 ] && [ "${#files[@]}" -eq 2 ] && [ -f "${files[0]}" ] \
  && ok "the sweep left a run.mcap beside each of its $traces traces" \
  || fail "$traces traces, MCAP files: ${files[*]}"
"$node" "$check" --open "${files[@]}" || fail "a sweep's MCAP file does not open"
! ls "$dir"/sweep/runs/*/*.partial-* >/dev/null 2>&1 && ok "no partial file is left" \
  || fail "partial files left: $(ls "$dir"/sweep/runs/*/)"

# Refusals: a file that is not a trace (2), a folder that does not exist (1), no --out (2).
"$sim" export --mcap "$dir/summary.json" --out "$dir/no.mcap" >"$dir/bad.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && [ "$(wc -l <"$dir/bad.txt")" -eq 1 ] && [ ! -e "$dir/no.mcap" ] \
  && ok "a summary is refused as a trace: $(cat "$dir/bad.txt")" \
  || fail "a summary given as a trace: status $status, $(cat "$dir/bad.txt")"
"$sim" export --mcap "$dir/trace.jsonl" --out "$dir/missing/run.mcap" >"$dir/nowhere.txt" 2>&1
status=$?
[ "$status" -eq 1 ] && grep -q "cannot write" "$dir/nowhere.txt" \
  && ok "a folder that does not exist: $(cat "$dir/nowhere.txt")" \
  || fail "writing into a missing folder: status $status, $(cat "$dir/nowhere.txt")"
"$sim" export --mcap "$dir/trace.jsonl" >"$dir/usage.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && grep -q -- "--out" "$dir/usage.txt" && ok "--out is required" \
  || fail "no --out: status $status, $(cat "$dir/usage.txt")"
finish
