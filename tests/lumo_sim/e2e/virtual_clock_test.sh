#!/usr/bin/env bash
# --clock virtual: a seed gives the same run, byte for byte, quiet or beside six busy loops: its
# trace, its summary and its controller's console; and a sweep, its runs.jsonl and every trace.
# lumo_sim rerun runs one run of the sweep again, the same, and finds where a trace differs. A
# controller that cannot take the clock's library is refused in one line; one started by a
# wrapper that execs it runs on the clock; one that a wrapper starts as a child ends the run with
# a line instead of running off the clock.
#   virtual_clock_test.sh LUMO_SIM LUMO_APP STATIC_PROGRAM
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
app=$2
static=$3

run() {  # run NAME PROGRAM: 60 s of the L-shaped hall from a random start
  own_network "$sim" --headless --autostart --duration 60 --clock virtual --app "$2" \
    --map l_hall --seed 5 --start random --trace "$dir/$1.trace" --summary "$dir/$1.json" \
    --console-log "$dir/$1.console" >"$dir/$1.txt" 2>&1
}

run quiet "$app"
status=$?
[ "$status" -eq 0 ] && ok "a run on the virtual clock ended by itself" \
  || fail "the run exited with $status: $(tail -5 "$dir/quiet.txt")"
jq -e '.started and .wire.connections == 1 and .wire.lines_in > 100' "$dir/quiet.json" >/dev/null \
  && ok "the controller cleaned over one connection" \
  || fail "the summary: $(jq -c '{started, wire}' "$dir/quiet.json")"
grep -q "virtual clock" "$dir/quiet.txt" && ok "the first line names the clock" \
  || fail "no clock in: $(head -1 "$dir/quiet.txt")"

sweep() {  # sweep NAME: 2 maps x 2 seeds x 30 s
  "$sim" sweep --maps bedroom,l_hall --seeds 1-2 --duration 30 --app "$app" --out "$dir/$1" \
    >"$dir/$1.txt" 2>&1 || fail "the sweep $1: $(tail -3 "$dir/$1.txt")"
}
sweep quiet_sweep

# Six loops that never wait: the run's threads now wait for the CPU now and then, and no figure
# of the run may move. At the lowest priority, so that the suite's tests beside this one, which
# keep real time, keep it.
busy=()
for _ in 1 2 3 4 5 6; do
  nice -n 19 sh -c 'while :; do :; done' &
  busy+=($!)
done
run loaded "$app"
status=$?
sweep loaded_sweep
kill "${busy[@]}"
[ "$status" -eq 0 ] || fail "the loaded run exited with $status: $(tail -5 "$dir/loaded.txt")"
for file in trace json console; do
  cmp -s "$dir/quiet.$file" "$dir/loaded.$file" \
    && ok "beside six busy loops, the same $file byte for byte" \
    || fail "the $file differs: $(cmp "$dir/quiet.$file" "$dir/loaded.$file")"
done
differ=0
for file in runs.jsonl $(cd "$dir/quiet_sweep" && ls runs/*/trace.jsonl runs/*/console.log); do
  cmp -s "$dir/quiet_sweep/$file" "$dir/loaded_sweep/$file" || { differ=1; fail "$file differs"; }
done
[ "$differ" -eq 0 ] && [ "$(jq -r .clock "$dir/quiet_sweep/sweep.json")" = virtual ] \
  && ok "the sweep again beside busy loops: the same runs.jsonl, traces and consoles" \
  || fail "the sweeps differ, or sweep.json does not say the clock"

"$sim" rerun "$dir/quiet_sweep" l_hall-s2 --out "$dir/rerun" >"$dir/rerun.txt" 2>&1
status=$?
[ "$status" -eq 0 ] && grep -q "l_hall-s2: the same trace as recorded, line for line" "$dir/rerun.txt" \
  && cmp -s "$dir/quiet_sweep/runs/l_hall-s2/trace.jsonl" "$dir/rerun/runs/l_hall-s2/trace.jsonl" \
  && ok "rerun: a run of the sweep again, the same trace" \
  || fail "rerun: exit $status: $(cat "$dir/rerun.txt")"
# A recorded trace changed at its 40th line: the rerun finds the line.
sed -i '40s/"t_ms":/"was":1,"t_ms":/' "$dir/quiet_sweep/runs/l_hall-s2/trace.jsonl"
"$sim" rerun "$dir/quiet_sweep" l_hall-s2 --out "$dir/rerun2" >"$dir/rerun2.txt" 2>&1
status=$?
[ "$status" -eq 1 ] && grep -q "the traces differ from line 40 on" "$dir/rerun2.txt" \
  && grep -q '^  recorded: {"was":1,' "$dir/rerun2.txt" \
  && ok "rerun: a trace that differs, exit 1 and its first differing line" \
  || fail "rerun of a changed trace: exit $status: $(cat "$dir/rerun2.txt")"
"$sim" rerun "$dir/quiet_sweep" kitchen-s9 >"$dir/rerun3.txt" 2>&1
[ $? -eq 2 ] && grep -q "no run kitchen-s9" "$dir/rerun3.txt" \
  && ok "rerun: a run the sweep does not hold, exit 2" || fail "rerun of no run: $(cat "$dir/rerun3.txt")"

"$sim" --headless --duration 1 --port 0 --clock virtual --app "$static" >"$dir/static.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && [ "$(wc -l <"$dir/static.txt")" -eq 1 ] \
  && grep -q "^lumo_sim: --clock virtual: the controller cannot run on it: .*statically linked" \
    "$dir/static.txt" \
  && ok "a statically linked controller is refused in one line" \
  || fail "a static controller: exit $status: $(cat "$dir/static.txt")"

printf '#!/bin/sh\nexec "%s"\n' "$app" >"$dir/execs"
printf '#!/bin/sh\n"%s"\n' "$app" >"$dir/starts_a_child"
chmod +x "$dir/execs" "$dir/starts_a_child"
run execs "$dir/execs"
status=$?
[ "$status" -eq 0 ] && jq -e '.started' "$dir/execs.json" >/dev/null \
  && tail -n +2 "$dir/execs.trace" | cmp -s - <(tail -n +2 "$dir/quiet.trace") \
  && ok "a controller a wrapper execs runs the same run on the clock" \
  || fail "through a wrapper that execs: exit $status: $(tail -3 "$dir/execs.txt")"
run child "$dir/starts_a_child"
status=$?
[ "$status" -eq 1 ] && [ ! -e "$dir/child.json" ] \
  && grep -q "^lumo_sim: the virtual clock cannot go on: the controller started another" \
    "$dir/child.txt" \
  && ok "a controller that starts another program ends the run in a line" \
  || fail "a wrapper that starts a child: exit $status: $(tail -3 "$dir/child.txt")"
finish
