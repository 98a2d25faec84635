#!/usr/bin/env bash
# lumo_sim sweep with the real controller: a small sweep in which every run starts and leaves a
# whole line of runs.jsonl, then a sweep interrupted by Ctrl-C that keeps its runs; after
# each, no process of either program is left.
#   sweep_test.sh LUMO_SIM LUMO_APP
source "$(dirname "$0")/../../support/prologue.sh"
own_copies "$1" "$2"
sim=$dir/bin/lumo_sim
app=$dir/bin/lumo_app
no_leftovers() {
  wait_for 2 none_left && { ok "$1: no process left"; return; }
  local left
  left=$(leftovers)
  fail "$1: processes left:$left"
  ps -o pid,ppid,stat,args -p "${left// /,}" || true
}

# 2 maps x 2 seeds x 5 s, 4 at a time.
out=$dir/small
"$sim" sweep --maps bedroom,empty_room --seeds 1-2 --duration 5 --jobs 4 --app "$app" \
  --out "$out" >"$dir/small.txt" 2>&1
status=$?
cat "$dir/small.txt"
[ "$status" -eq 0 ] && ok "the sweep exits 0" || fail "the sweep exited $status"
no_leftovers "after the sweep"
if jq -e -s '
    length == 4
    and ([.[] | "\(.map) \(.seed)"] | sort) == ["bedroom 1", "bedroom 2", "empty_room 1", "empty_room 2"]
    and all(.[]; .started == true and .interrupted == false and .presses >= 1
            and (.coverage_curve | length) == 6
            and .reachable_coverage_percent > 0 and .connections == 1
            and .exit.lumo_sim == "exited with status 0" and (.start.x_cm | type) == "number"
            and (.time_to_coverage_s | keys) == ["25", "50", "75"] and (.error | not))
  ' "$out/runs.jsonl" >/dev/null; then
  ok "runs.jsonl holds the 4 runs, each started, with its figures"
else
  fail "runs.jsonl is not as expected:"; cat "$out/runs.jsonl"
fi
for run in $(jq -r '.id' "$out/runs.jsonl"); do
  for file in trace.jsonl console.log summary.json; do
    [ -s "$out/runs/$run/$file" ] || fail "$run has no $file"
  done
done
grep -q "System Ready" "$out/runs/bedroom-s1/console.log" \
  && ok "the controller's console is kept" || fail "no controller console in console.log"
jq -e '.matrix.runs | length == 4' "$out/sweep.json" >/dev/null && jq -e '.ended != null' \
  "$out/sweep.json" >/dev/null && ok "sweep.json holds the matrix and its end" \
  || fail "sweep.json: $(cat "$out/sweep.json")"
"$sim" sweep --maps bedroom --seeds 1 --duration 1 --app "$app" --out "$out" >/dev/null 2>&1
status=$?
[ "$status" -eq 2 ] && ok "a folder holding a sweep is refused" || fail "reused a sweep's folder ($status)"

# One run at a time, on the real clock so that each takes its 2 s; Ctrl-C once the first has
# finished.
out=$dir/interrupted
"$sim" sweep --maps empty_room --seeds 1-4 --duration 2 --jobs 1 --clock real --app "$app" --out "$out" \
  >"$dir/interrupted.txt" 2>&1 &
pid=$!
wait_for 10 test -s "$out/runs.jsonl"
kill -INT "$pid"
wait "$pid"
status=$?
cat "$dir/interrupted.txt"
[ "$status" -eq 130 ] && ok "the interrupted sweep exits 130" || fail "it exited $status"
# The run going at the time is kept too, marked interrupted.
finished=$(jq -s 'map(select(.interrupted | not)) | length' "$out/runs.jsonl")
[ "$finished" -ge 1 ] && [ "$finished" -lt 4 ] \
  && jq -e -s 'map(select(.interrupted | not)) | all(.[]; .started)' "$out/runs.jsonl" >/dev/null \
  && jq -e -s 'map(select(.interrupted)) | length <= 1' "$out/runs.jsonl" >/dev/null \
  && ok "its $finished finished run(s) are kept" || fail "runs.jsonl after Ctrl-C: $(cat "$out/runs.jsonl")"
no_leftovers "after Ctrl-C"

finish
