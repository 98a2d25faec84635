#!/usr/bin/env bash
# JUnit XML from lumo_sim sweep and lumo_sim compare, read back with junitparser as CI systems
# read them: a sweep of lumo_app whose runs all pass; a controller that never starts, each run a
# failure saying so though the sweep exits 0; a sweep stopped by Ctrl-C, its runs kept; the gate against a stand-in that
# never turns, a failure for each figure its table marks WORSE, written although compare exits
# 1; and a file that cannot be written refused with exit 2.
#   junit_test.sh LUMO_SIM LUMO_APP MINI_CONTROLLER
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
app=$2
mini=$3
python=/usr/bin/python3
"$python" -c 'import junitparser' 2>/dev/null \
  || { fail "no junitparser for $python: scripts/install-deps test installs python3-junitparser"; finish; exit; }

# junit FILE: "TESTS FAILURES ERRORS SKIPPED" counted from the cases junitparser reads, after
# checking that the suite's own counts say the same; then each failure's message, a line each.
junit() {
  "$python" - "$1" <<'PY'
import sys
from junitparser import JUnitXml, Failure, Error, Skipped
xml = JUnitXml.fromfile(sys.argv[1])
suites = list(xml)
counts = [0, 0, 0, 0]
messages = []
for suite in suites:
    for case in suite:
        counts[0] += 1
        for result in case.result:
            if isinstance(result, Failure):
                counts[1] += 1
                messages.append(result.message)
            elif isinstance(result, Error):
                counts[2] += 1
            elif isinstance(result, Skipped):
                counts[3] += 1
said = [sum(s.tests for s in suites), sum(s.failures for s in suites),
        sum(s.errors for s in suites), sum(s.skipped for s in suites)]
if said != counts:
    sys.exit(f"the suite says {said}, its cases {counts}")
print(*counts)
for m in messages:
    print(m)
PY
}
expect_counts() {  # expect_counts WHAT FILE "T F E S"
  local got
  got=$(junit "$2" | head -1)
  [ "$got" = "$3" ] && ok "$1: junitparser reads tests/failures/errors/skipped $got" \
    || { fail "$1: junitparser reads '$got', not '$3'"; cat "$2"; }
}

cat >"$dir/never_turns" <<SCRIPT
#!/bin/sh
exec "$mini" 12345 --no-turn
SCRIPT
chmod +x "$dir/never_turns"

sweep() {  # sweep NAME CONTROLLER SEEDS DURATION: the exit status in $dir/NAME.status
  "$sim" sweep --maps empty_room --seeds "$3" --duration "$4" --app "$2" --out "$dir/$1" \
    --junit "$dir/$1.xml" >"$dir/$1.txt" 2>&1
  echo $? >"$dir/$1.status"
}
sweep base "$app" 1-8 20
sweep worse "$dir/never_turns" 1-8 20
sweep dead /bin/false 1-2 5

[ "$(cat "$dir/base.status")" -eq 0 ] || { fail "the sweep of lumo_app exited $(cat "$dir/base.status")"; cat "$dir/base.txt"; }
expect_counts "lumo_app's sweep" "$dir/base.xml" "8 0 0 0"
grep -q 'classname="lumo.sweep.empty_room" name="empty_room-s1" time="20.000"' "$dir/base.xml" \
  && ok "a case per run, named by its id and timed in robot seconds" \
  || { fail "no case for empty_room-s1"; cat "$dir/base.xml"; }

expect_counts "the dead controller's sweep" "$dir/dead.xml" "2 2 0 0"
[ "$(junit "$dir/dead.xml" | tail -n +2 | sort -u)" = "the controller never started" ] \
  && ok "each failure gives the run's own reason" \
  || fail "failure messages: $(junit "$dir/dead.xml")"

# One run at a time on the host's clock, so that each takes its 2 s; Ctrl-C once one ended.
"$sim" sweep --maps empty_room --seeds 1-4 --duration 2 --jobs 1 --clock real --app "$app" \
  --out "$dir/stopped" --junit "$dir/stopped.xml" >"$dir/stopped.txt" 2>&1 &
pid=$!
wait_for 15 test -s "$dir/stopped/runs.jsonl"
kill -INT "$pid"
wait "$pid"
status=$?
read -r tests failures errors skipped < <(junit "$dir/stopped.xml" | head -1)
[ "$status" -eq 130 ] && [ "${tests:-0}" -eq 4 ] && [ "$failures" -eq 0 ] && [ "$skipped" -ge 1 ] \
  && [ "$skipped" -lt 4 ] \
  && ok "a stopped sweep writes its runs: 4 cases, $skipped of them skipped as cut short or not run" \
  || { fail "stopped sweep: exit $status, counts $tests $failures $errors $skipped"; cat "$dir/stopped.xml"; }

"$sim" compare "$dir/base" "$dir/worse" --junit "$dir/compare.xml" >"$dir/compare.txt" 2>&1
status=$?
cat "$dir/compare.txt"
worse=$(grep -c ' WORSE$' "$dir/compare.txt")
[ "$status" -eq 1 ] && [ "$worse" -ge 1 ] && ok "the stand-in is worse in $worse figure(s), exit 1" \
  || fail "compare against the stand-in: exit $status, $worse figure(s) worse"
# A case per figure of the table and one for reactions, which the virtual clock leaves out.
expect_counts "compare's answer" "$dir/compare.xml" "5 $worse 0 1"
message=$(junit "$dir/compare.xml" | grep -m1 '^reachable coverage at the end worse')
read -r base new change p < <(awk '$2 == "reachable" && $6 == "end" { print $8, $10, $12, $13 }' "$dir/compare.txt")
[[ "$message" == "reachable coverage at the end worse: base $base %, new $new %, change $change points, p = $p (Wilcoxon signed-rank, 8 pairs)" ]] \
  && ok "the failure gives both figures, the change and p as the table does: $message" \
  || fail "failure message '$message' (table: base $base, new $new, change $change, p $p)"

"$sim" compare "$dir/base" "$dir/worse" --junit "$dir/nowhere/compare.xml" >"$dir/bad.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && grep -q "^lumo_sim compare: cannot write the JUnit file $dir/nowhere/compare.xml" "$dir/bad.txt" \
  && ok "an unwritable JUnit file is an error: $(grep JUnit "$dir/bad.txt")" \
  || { fail "unwritable JUnit file: exit $status"; cat "$dir/bad.txt"; }
"$sim" sweep --maps empty_room --seeds 1 --duration 1 --app "$app" --out "$dir/never" \
  --junit "$dir/nowhere/sweep.xml" >"$dir/bad.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && [ "$(wc -l <"$dir/bad.txt")" -eq 1 ] && [ ! -e "$dir/never/runs.jsonl" ] \
  && ok "sweep refuses an unwritable JUnit file before it runs: $(cat "$dir/bad.txt")" \
  || { fail "sweep with an unwritable JUnit file: exit $status"; cat "$dir/bad.txt"; }

finish
