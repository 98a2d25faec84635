#!/usr/bin/env bash
# `make sweep` with every run going at once, then Ctrl-C at the terminal: each run is kept in
# runs.jsonl, marked interrupted, with its figures up to then; the report is written; make ends
# with the interrupted status; no process is left; and `make replay` picks that sweep over newer
# folders without runs. The Makefile runs in a scratch folder whose build/release holds copies of
# both programs, so that nothing is built and the sweep's folder is the test's own.
#   sweep_interrupt_test.sh LUMO_SIM LUMO_APP
source "$(dirname "$0")/../../support/prologue.sh"
repo=$(cd "$(dirname "$0")/../../.." && pwd)
work=$dir/work
own_copies "$1" "$2"
mkdir -p "$work/build/release/lumo_sim"
ln -s "$dir/bin/lumo_sim" "$work/build/release/lumo_sim/lumo_sim"
ln -s "$dir/bin/lumo_app" "$work/build/release/lumo_app"
ln -s "$repo/scripts" "$work/scripts"
in_make() {  # make TARGET... in the scratch folder, without building what the target needs
  make --no-print-directory -C "$work" -f "$repo/Makefile" -o release "$@"
}

# Every built-in map with one seed: 4 runs of 60 s in real time, all at once (the default jobs are
# many per CPU). make in a process group of its own, as a terminal's foreground job, which Ctrl-C
# reaches whole; and taking SIGINT, which a job started in the background ignores.
setsid env --default-signal=INT make --no-print-directory -C "$work" -f "$repo/Makefile" -o release sweep SWEEP_SEEDS=1 \
  SWEEP_SECONDS=60 SWEEP_SPEED=1 >"$dir/make.txt" 2>&1 &
pid=$!
sweeps=$work/build/sweeps
going() {  # every run's controller has started
  [ "$(grep -l "lumo_sim: started" "$sweeps"/*/runs/*/lumo_sim.log 2>/dev/null | wc -l)" -eq 4 ]
}
if ! wait_for 30 going; then
  fail "the 4 runs did not all start"; cat "$dir/make.txt"; kill -KILL -- -"$pid"; finish
fi
sleep 3  # the robots clean for a few seconds, so that the figures up to the interrupt say something
out=$(ls -d "$sweeps"/*/)
out=${out%/}
jq -e -s 'length == 0' "$out/runs.jsonl" >/dev/null && ok "no run has ended before Ctrl-C" \
  || fail "a run ended before Ctrl-C: $(cat "$out/runs.jsonl")"
kill -INT -- -"$pid"
wait "$pid"
status=$?
cat "$dir/make.txt"

[ "$status" -eq 130 ] && ok "make ends interrupted (status 130)" || fail "make exited $status"
grep -q "the sweep ended with status 130" "$dir/make.txt" && ok "the sweep exits 130" \
  || fail "the sweep's status is not 130"
head -n 1 "$dir/make.txt" \
  | grep -q "^lumo_sim sweep: 4 runs (4 maps x 1 seed) of 60 s, [0-9]* at a time, .*; results in $out$" \
  && ok "the start is told before any run ends" || fail "no line when the sweep starts"
if jq -e -s '
    length == 4
    and ([.[] | .map] | sort) == ["bedroom", "empty_room", "l_hall", "living_room"]
    and all(.[]; .interrupted == true and (.error | not) and .started == true
            and .seconds >= 3 and .seconds < 60 and (.coverage_curve | length) >= 4
            and .reachable_coverage_percent > 0
            and (.exit.lumo_sim | endswith("ended by the sweep'"'"'s interruption")))
  ' "$out/runs.jsonl" >/dev/null; then
  ok "runs.jsonl holds the 4 runs, each interrupted, with its figures up to then"
else
  fail "runs.jsonl is not as expected:"; cat "$out/runs.jsonl"
fi
for run in $(jq -r '.id' "$out/runs.jsonl"); do
  for file in trace.jsonl summary.json; do
    [ -s "$out/runs/$run/$file" ] || fail "$run has no $file"
  done
  tail -n 1 "$out/runs/$run/trace.jsonl" | jq -e . >/dev/null || fail "$run's trace ends mid-line"
done
jq -e '.interrupted == true and .ended != null' "$out/sweep.json" >/dev/null \
  && ok "sweep.json says the sweep was interrupted" || fail "sweep.json: $(cat "$out/sweep.json")"
[ -s "$out/report.html" ] && [ -s "$out/summary.json" ] && ok "the report is written" \
  || fail "no report in $out: $(ls "$out")"
wait_for 2 none_left && ok "no process left" || fail "processes left:$(leftovers)"

# Newer folders without runs: one a sweep stopped before any run began, one never a sweep.
mkdir -p "$sweeps/99990101-000000" "$sweeps/99990102-000000"
: >"$sweeps/99990101-000000/runs.jsonl"
rm "$work/build/release/lumo_sim/lumo_sim"
printf '#!/bin/sh\necho "replays: $*"\n' >"$work/build/release/lumo_sim/lumo_sim"
chmod +x "$work/build/release/lumo_sim/lumo_sim"
replayed=$(in_make replay HTTP_PORT=8123 2>&1)
[ "$replayed" = "replays: replay build/sweeps/${out##*/} --http-port 8123" ] \
  && ok "make replay picks the newest sweep with runs" || fail "make replay: $replayed"
rm -r "$out"
replayed=$(in_make replay 2>&1)
[ $? -ne 0 ] && [[ "$replayed" == *"no sweep to replay yet"* ]] \
  && ok "make replay finds no sweep in folders without runs" || fail "make replay: $replayed"

finish
