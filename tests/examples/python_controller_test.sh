#!/usr/bin/env bash
# examples/python/lumo_controller.py as its README runs it: beside lumo_sim with --app, where it
# switches the robot on, drives, cleans and escapes every obstacle by its rule; started before
# lumo_sim and kept across two of them, redialling; and in a sweep, run for run the same again.
#   python_controller_test.sh LUMO_SIM CONTROLLER
source "$(dirname "$0")/../support/prologue.sh"
sim=$1
controller=$2
# As on a user's machine: the controller flushes its lines itself.
unset PYTHONUNBUFFERED

# The controller and two lumo_sim in turn share 127.0.0.1:12345 in one network: the script runs
# this part of itself in a network namespace of its own.
redial() {
  "$controller" >"$dir/controller.log" 2>&1 &
  local pid=$! round sim_pid
  wait_for 20 grep -q 'waiting for the simulator' "$dir/controller.log" \
    && ok "alone, it waits for the simulator" || fail "alone, it does not say it waits"
  for round in 1 2; do
    "$sim" --headless --autostart --port 12345 --summary "$dir/round$round.json" \
      >"$dir/round$round.out" 2>&1 &
    sim_pid=$!
    # lumo_sim's own line: the controller's command has reached it.
    wait_for 30 grep -q 'motion FORWARD' "$dir/round$round.out" \
      || fail "lumo_sim $round: the robot never drove: $(cat "$dir/round$round.out")"
    kill -INT "$sim_pid"
    wait "$sim_pid" || fail "lumo_sim $round ended with status $?"
    jq -e '.started and .wire.connections == 1' "$dir/round$round.json" >/dev/null \
      && ok "lumo_sim $round: the controller dialled it and switched the robot on" \
      || fail "lumo_sim $round: $(jq -c '{started, wire}' "$dir/round$round.json")"
  done
  kill "$pid"
  wait "$pid" 2>/dev/null
  [ "$(grep -c '^\[python\] connected$' "$dir/controller.log")" -eq 2 ] \
    && ok "its console tells of both connections" \
    || fail "its console does not tell of both connections: $(cat "$dir/controller.log")"
}
if [ "${3:-}" = --redial ]; then
  redial
  finish
  exit
fi

[ -x /usr/bin/python3 ] || { fail "no /usr/bin/python3: scripts/install-deps test installs it"; finish; }

# 1. One run with --app.
own_network "$sim" --headless --autostart --map empty_room --duration 20 --app "$controller" \
  --summary "$dir/run.json" --trace "$dir/trace.jsonl" >"$dir/run.out" 2>&1 \
  || fail "the run ended with status $?: $(cat "$dir/run.out")"
check() {  # check WHAT JQ-FILTER FILE: ok when the filter holds for the file
  jq -e "$2" "$3" >/dev/null && ok "$1" || fail "$1: $(jq -c "$2" "$3" 2>&1 | head -c 400)"
}
check "the controller switched the robot on" '.started and .wire.power_on_presses >= 1' "$dir/run.json"
check "the robot drove" '.distance_m > 1' "$dir/run.json"
check "it cleaned some floor" '.swept_cells > 0 and .dust_collected > 0' "$dir/run.json"
check "lumo_sim raised interrupts and every one was answered by a STOP" \
  '.wire.interrupts_sent >= 1 and .reaction_ms.answered == .wire.interrupts_sent
   and .reaction_ms.unanswered == 0' "$dir/run.json"

# From the trace, in the order the lines went over the wire: for each interrupt, the side
# readings the controller last had, the motions it asked for until the next one, and whether it
# drove forward again after its escape (the run's end may cut the last one short).
jq -s '[.[] | if .dir == "out" then .line | fromjson
               | if .type == "SENSORS" then {sides: [.left, .right], dust}
                 elif .type == "INTERRUPT" then {interrupt: true} else empty end
             elif .dir == "in" then .set else empty end]' "$dir/trace.jsonl" >"$dir/wire.json"
jq 'reduce .[] as $e ({sides: null, escapes: []};
      if $e.sides then .sides = $e.sides
      elif $e.interrupt then .escapes += [{sides, motions: []}]
      elif $e.motion and (.escapes | length) > 0 then .escapes[-1].motions += [$e.motion]
      else . end)
    | .escapes | map(.done = (.motions[2:] | index(["FORWARD"]) != null))' \
  "$dir/wire.json" >"$dir/escapes.json"
check "after each escape the robot drives forward again" \
  'any(.done) and (.[:-1] | all(.done))' "$dir/escapes.json"
check "each escape: a STOP, then a turn or a reverse" \
  'map(select(.done))
   | all(.motions[0] == "STOP" and (.motions[1] | IN("TURN_LEFT", "TURN_RIGHT", "BACKWARD")))' \
  "$dir/escapes.json"
check "each escape turns towards the side that read farther" \
  'map(select(.done))
   | all(([.motions[] | select(startswith("TURN"))][0])
         == (if .sides[0] >= .sides[1] then "TURN_LEFT" else "TURN_RIGHT" end))' \
  "$dir/escapes.json"
check "the suction is boosted over dust and set back after" \
  '([.[] | select(.dust > 0)] | length > 0)
   and ([.[] | .suction // empty] | index(["UP", "ON"]) != null)' "$dir/wire.json"
grep -q '"dir":"stdout","line":"\[python\] obstacle' "$dir/trace.jsonl" \
  && ok "its progress lines reached lumo_sim as they came" \
  || fail "no progress line of the controller in the trace"

# 2. Started alone, then two lumo_sim in turn.
own_network bash "$0" "$sim" "$controller" --redial || fail "redialling (above)"

# 3. A sweep, on the virtual clock as sweeps run: the controller starts, cleans and answers every
# interrupt; and the same sweep again, beside six loops that never wait, gives the same records
# and traces byte for byte, though the clock was made with lumo_app as its first controller.
sweep() {  # sweep NAME
  "$sim" sweep --app "$controller" --maps empty_room,l_hall --seeds 1-2 --duration 60 \
    --out "$dir/$1" >"$dir/$1.out" 2>&1 || fail "the sweep $1: $(cat "$dir/$1.out")"
}
sweep sweep
good='.started and .interrupts >= 1 and .reaction_ms.answered == .interrupts
      and .reachable_coverage_percent > 0'
if jq -s -e "length == 4 and all($good)" "$dir/sweep/runs.jsonl" >/dev/null; then
  ok "in a sweep it starts, cleans and answers every interrupt"
else
  fail "the sweep's runs: $(jq -c '{id, started, interrupts, reaction_ms, exit}' "$dir/sweep/runs.jsonl")"
  for run in $(jq -r "select(($good) | not) | .id" "$dir/sweep/runs.jsonl"); do
    echo "--- $run"
    cat "$dir/sweep/runs/$run/lumo_sim.log" "$dir/sweep/runs/$run/console.log"
  done
fi
# At the lowest priority, so that the suite's tests beside this one, which keep real time, keep it.
busy=()
for _ in 1 2 3 4 5 6; do
  nice -n 19 sh -c 'while :; do :; done' &
  busy+=($!)
done
sweep again
kill "${busy[@]}"
same=yes
for file in runs.jsonl $(cd "$dir/sweep" && ls runs/*/trace.jsonl runs/*/console.log); do
  cmp -s "$dir/sweep/$file" "$dir/again/$file" || { same=no; fail "$file differs"; }
done
[ "$same" = yes ] && ok "again beside busy loops: the same records, traces and consoles"
finish
