#!/usr/bin/env bash
# --speed: a run and its controller on one sped-up clock end in a fraction of their time with the
# clock named in the summary, the trace and the sweep's records; a controller whose clock cannot
# be sped up is refused in one line; and, the proof, the gate cannot tell a sweep at SPEED from
# the same sweep in real time.
#   speed_test.sh LUMO_SIM LUMO_APP STATIC_PROGRAM SPEED
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
app=$2
static=$3
speed=$4

started=$EPOCHSECONDS
own_network "$sim" --headless --autostart --duration 20 --speed "$speed" --app "$app" \
  --map l_hall --seed 3 --trace "$dir/trace.jsonl" --summary "$dir/summary.json" >"$dir/run.txt" 2>&1
status=$?
took=$((EPOCHSECONDS - started))
[ "$status" -eq 0 ] && ok "a run at $speed times real time ended by itself" \
  || fail "the run exited with $status: $(tail -5 "$dir/run.txt")"
# Its 20 s on the sped-up clock, with the start and end of both programs, well inside 20 s.
[ "$took" -lt $((20 / speed + 8)) ] && ok "20 s on the sped-up clock took ${took} s" \
  || fail "20 s on the sped-up clock took ${took} s"
grep -q "clock $speed times real time" "$dir/run.txt" \
  && ok "the first line and the summary name the clock" || fail "no clock in: $(head -1 "$dir/run.txt")"
jq -e --argjson n "$speed" '.speed == $n and .wire.connections == 1 and .started
    and .reaction_ms.answered > 0 and .reaction_ms.unanswered == 0' "$dir/summary.json" >/dev/null \
  && ok "the summary: speed $speed, one connection, started, every interrupt answered" \
  || fail "the summary: $(jq -c '{speed, started, wire, reaction_ms}' "$dir/summary.json")"
head -1 "$dir/trace.jsonl" | jq -e --argjson n "$speed" '.speed == $n' >/dev/null \
  && ok "the trace's header says the speed" || fail "the trace's header: $(head -c 300 "$dir/trace.jsonl")"

"$sim" --headless --duration 1 --port 0 --speed "$speed" --app "$static" >"$dir/static.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && [ "$(wc -l <"$dir/static.txt")" -eq 1 ] \
  && grep -q "cannot run on a sped-up clock: .*statically linked" "$dir/static.txt" \
  && ok "a statically linked controller is refused in one line" \
  || fail "a static controller: exit $status: $(cat "$dir/static.txt")"
"$sim" sweep --maps bedroom --seeds 1 --duration 1 --speed "$speed" --app "$static" \
  --out "$dir/static_sweep" >"$dir/static_sweep.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && grep -q "cannot run on a sped-up clock" "$dir/static_sweep.txt" \
  && ok "and so is the sweep" || fail "a static controller's sweep: exit $status"

# A wrapper that starts the controller without the clock libraries passes the check of its file;
# the program that connects shows it, and the run ends without a summary.
cat >"$dir/cleans_its_environment" <<SCRIPT
#!/bin/sh
exec env -u LD_PRELOAD "$app"
SCRIPT
chmod +x "$dir/cleans_its_environment"
own_network "$sim" --headless --autostart --duration 20 --speed "$speed" \
  --app "$dir/cleans_its_environment" --summary "$dir/cleaned.json" >"$dir/cleaned.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && [ ! -e "$dir/cleaned.json" ] \
  && grep -q "^lumo_sim: --speed $speed: the controller runs on the real clock" "$dir/cleaned.txt" \
  && ok "a controller started without the clock libraries ends the run, without a summary" \
  || fail "a controller off the clock: exit $status: $(tail -3 "$dir/cleaned.txt")"

# The gate: 6 seeds of every built-in map, 20 s each, in real time and at the speed, each as many
# runs at once as the machine holds on its clock (the sweep's default).
sweep() {  # sweep NAME SPEED
  "$sim" sweep --maps all --seeds 1-6 --duration 20 --speed "$2" --app "$app" \
    --out "$dir/$1" >"$dir/$1.txt" 2>&1 || { fail "sweep $1 failed"; cat "$dir/$1.txt"; }
}
sweep real 1
sweep fast "$speed"
jq -e --argjson n "$speed" '.speed == $n' "$dir/fast/sweep.json" >/dev/null \
  && jq -e '.speed == 1' "$dir/real/sweep.json" >/dev/null \
  && ok "sweep.json keeps each sweep's speed" || fail "sweep.json: $(jq -c .speed "$dir/fast/sweep.json")"
# The suite shares the machine with builds and other tests: a run the host disturbed still counts
# here (the gate's refusal of them is tested on its own), as it did before the gate saw them.
"$sim" compare --accept-disturbed "$dir/real" "$dir/fast" >"$dir/compare.txt" 2>&1
status=$?
cat "$dir/compare.txt"
[ "$status" -eq 0 ] && grep -q "clock $speed times real time" "$dir/compare.txt" \
  && ok "the gate cannot tell $speed times real time from real time" \
  || fail "compare real against $speed times: exit $status"
"$sim" report "$dir/fast" --out "$dir/report" >/dev/null 2>&1 \
  && grep -q "\"speed\":$speed" "$dir/report/report.html" \
  && ok "the report carries the speed" || fail "the report has no speed"
"$sim" report "$dir/real" "$dir/fast" --out "$dir/mixed" >"$dir/mixed.txt" 2>&1
status=$?
[ "$status" -ne 0 ] && grep -q "ran at $speed times real time" "$dir/mixed.txt" \
  && ok "a report refuses to pool runs on different clocks" \
  || fail "pooled different clocks: exit $status: $(cat "$dir/mixed.txt")"
finish
