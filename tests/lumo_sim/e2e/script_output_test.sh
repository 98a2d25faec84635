#!/usr/bin/env bash
# What a script reads from standard output is the machine-readable output alone, whole: a run's
# and a replay's --summary -, and lumo_sim_fidelity --json; the lines for a person go to standard
# error.
#   script_output_test.sh LUMO_SIM LUMO_SIM_FIDELITY MINI_CONTROLLER
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
fidelity=$2
mini=$3

own_network "$sim" --headless --autostart --duration 2 --app "$mini" --app-arg 12345 \
  --trace "$dir/trace.jsonl" --summary - >"$dir/run.json" 2>"$dir/run.err"
status=$?
[ $status -eq 0 ] || fail "the run ended with status $status: $(cat "$dir/run.err")"
jq -e '.map and (.coverage_percent | type == "number")' "$dir/run.json" >/dev/null \
  && ok "--summary -: standard output is the summary alone" \
  || { fail "--summary -: standard output is not one JSON summary:"; cat "$dir/run.json"; }
grep -q 'listening on 127.0.0.1' "$dir/run.err" && grep -q 'coverage' "$dir/run.err" \
  && ok "--summary -: the banner and the lines for a person are on standard error" \
  || { fail "--summary -: standard error lacks the banner or the console summary:"; cat "$dir/run.err"; }

"$sim" replay "$dir/trace.jsonl" --summary - >"$dir/replayed.json" 2>"$dir/replay.err" \
  || fail "replay --summary -: $(cat "$dir/replay.err")"
diff <(jq -S . "$dir/run.json") <(jq -S . "$dir/replayed.json") >"$dir/diff.txt" \
  && ok "replay --summary -: standard output is the run's summary alone" \
  || { fail "replay --summary - differs from the run's own:"; cat "$dir/diff.txt" "$dir/replayed.json"; }

"$fidelity" --json "$dir/trace.jsonl" >"$dir/fidelity.json" 2>"$dir/fidelity.err" \
  || fail "lumo_sim_fidelity --json: $(cat "$dir/fidelity.err")"
jq -e 'type == "object"' "$dir/fidelity.json" >/dev/null \
  && ok "lumo_sim_fidelity --json: standard output is JSON alone" \
  || { fail "lumo_sim_fidelity --json:"; cat "$dir/fidelity.json"; }

finish
