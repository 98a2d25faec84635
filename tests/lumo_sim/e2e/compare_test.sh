#!/usr/bin/env bash
# lumo_sim compare as a regression gate, on controllers whose quality is known: lumo_app against
# itself is not worse; a stand-in that never turns away from an obstacle is, and the gate names
# the map and the figure; a controller that never starts loses every run, which is worse; too few
# seeds cannot decide (3); sweeps that are not the same experiment and bad input exit 2.
#   compare_test.sh LUMO_SIM LUMO_APP MINI_CONTROLLER
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
app=$2
mini=$3

# The stand-in as a controller must be: a program without arguments that dials 127.0.0.1:12345.
cat >"$dir/never_turns" <<SCRIPT
#!/bin/sh
exec "$mini" 12345 --no-turn
SCRIPT
chmod +x "$dir/never_turns"

sweep() {  # sweep NAME CONTROLLER [SEEDS]
  "$sim" sweep --maps empty_room,l_hall --seeds "${3:-1-8}" --duration 20 --jobs 16 --app "$2" \
    --out "$dir/$1" >"$dir/$1.txt" 2>&1 || { fail "sweep $1 failed"; cat "$dir/$1.txt"; }
}
sweep base "$app"
sweep again "$app"
sweep worse "$dir/never_turns"
# A controller that exits at once, and two sweeps of 3 seeds: cheap, so side by side.
sweep dead /bin/false &
sweep few_a "$app" 1-3 &
sweep few_b "$app" 1-3 &
wait

"$sim" compare "$dir/base" "$dir/again" >"$dir/same.txt" 2>&1
status=$?
cat "$dir/same.txt"
[ "$status" -eq 0 ] && ok "lumo_app against itself is not worse" \
  || fail "lumo_app against itself: exit $status"
grep -q "Wilcoxon signed-rank" "$dir/same.txt" && ok "the output names its test" \
  || fail "no test named"

"$sim" compare "$dir/base" "$dir/worse" >"$dir/worse.txt" 2>&1
status=$?
cat "$dir/worse.txt"
[ "$status" -eq 1 ] && ok "the never-turning stand-in fails the gate" \
  || fail "the stand-in: exit $status"
grep -Eq "^verdict: NEW is worse than BASE: .*(empty_room|l_hall) reachable coverage" \
  "$dir/worse.txt" && ok "the verdict names the map and the figure" || fail "verdict unclear"

"$sim" compare "$dir/base" "$dir/dead" >"$dir/dead.txt" 2>&1
status=$?
cat "$dir/dead.txt"
[ "$status" -eq 1 ] && grep -q "^verdict: NEW is worse than BASE: 16 run(s) lost: empty_room-s1 (the controller never started)" "$dir/dead.txt" \
  && ok "a controller that never starts fails the gate, its runs named" \
  || fail "the dead controller: exit $status"

"$sim" compare "$dir/few_a" "$dir/few_b" >"$dir/few.txt" 2>&1
status=$?
cat "$dir/few.txt"
[ "$status" -eq 3 ] && grep -q "^verdict: cannot decide: 3 pairs, at least 6 needed" "$dir/few.txt" \
  && ok "3 seeds cannot decide" || fail "3 seeds: exit $status"
"$sim" compare "$dir/few_a" "$dir/few_b" --allow-few-pairs >/dev/null 2>&1
status=$?
[ "$status" -eq 0 ] && ok "decided anyway when asked" || fail "--allow-few-pairs: exit $status"

"$sim" compare "$dir/base" "$dir/few_a" >"$dir/other.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && grep -q "not the same experiment.*seeds differ" "$dir/other.txt" \
  && ok "another experiment is refused: $(cat "$dir/other.txt")" \
  || { fail "another experiment: exit $status"; cat "$dir/other.txt"; }

for bad in "$dir/base $dir/nowhere" "$dir/base" "$dir/base $dir/worse --max-coverage-drop -1"; do
  # shellcheck disable=SC2086
  "$sim" compare $bad >"$dir/bad.txt" 2>&1
  status=$?
  [ "$status" -eq 2 ] && [ "$(wc -l <"$dir/bad.txt")" -le 2 ] \
    && ok "bad input ($bad) exits 2: $(head -1 "$dir/bad.txt")" \
    || { fail "bad input ($bad): exit $status"; cat "$dir/bad.txt"; }
done

finish
