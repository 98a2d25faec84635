#!/usr/bin/env bash
# lumo_sim compare as a regression gate, on controllers whose quality is known: lumo_app against
# itself is not worse; a stand-in that never turns away from an obstacle is, and the gate names
# the map and the figure; bad input exits 2.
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

sweep() {  # sweep NAME CONTROLLER
  "$sim" sweep --maps empty_room,l_hall --seeds 1-8 --duration 20 --jobs 16 --app "$2" \
    --out "$dir/$1" >"$dir/$1.txt" 2>&1 || { fail "sweep $1 failed"; cat "$dir/$1.txt"; }
}
sweep base "$app"
sweep again "$app"
sweep worse "$dir/never_turns"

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

for bad in "$dir/base $dir/nowhere" "$dir/base" "$dir/base $dir/worse --max-coverage-drop -1"; do
  # shellcheck disable=SC2086
  "$sim" compare $bad >"$dir/bad.txt" 2>&1
  status=$?
  [ "$status" -eq 2 ] && [ "$(wc -l <"$dir/bad.txt")" -le 2 ] \
    && ok "bad input ($bad) exits 2: $(head -1 "$dir/bad.txt")" \
    || { fail "bad input ($bad): exit $status"; cat "$dir/bad.txt"; }
done

finish
