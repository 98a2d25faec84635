#!/usr/bin/env bash
# lumo_sim --app: the controller program's console reaches the trace, its early end is reported,
# and it never outlives lumo_sim, whether lumo_sim ends by Ctrl-C or is killed.
#   app_child_test.sh LUMO_SIM
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
alive() { kill -0 "$1" 2>/dev/null; }

# A controller that talks on both streams and ends at once.
cat >"$dir/brief.sh" <<'SCRIPT'
#!/bin/sh
echo "[System] POWER ON"
echo "oops" >&2
exit 3
SCRIPT
# One that says where it is and waits to be ended.
cat >"$dir/lingering.sh" <<'SCRIPT'
#!/bin/sh
echo $$ > "$1"
exec sleep 60
SCRIPT
chmod +x "$dir/brief.sh" "$dir/lingering.sh"

# 1. Console lines in the trace, and the early end reported.
"$sim" --headless --port 0 --duration 1.5 --trace "$dir/trace.jsonl" --app "$dir/brief.sh" \
  --summary "$dir/summary1.json" >"$dir/out1" 2>&1
grep -q 'the controller program exited with status 3' "$dir/out1" ||
  fail "the early end is not reported: $(cat "$dir/out1")"
grep -q '"dir":"stdout","line":"\[System\] POWER ON"' "$dir/trace.jsonl" ||
  fail "the controller's standard output is not in the trace"
grep -q '"dir":"stderr","line":"oops"' "$dir/trace.jsonl" ||
  fail "the controller's standard error is not in the trace"

# 2 and 3. Ended by Ctrl-C, and killed outright: the controller goes too.
for how in INT KILL; do
  rm -f "$dir/child.pid"
  "$sim" --headless --port 0 --app "$dir/lingering.sh" --app-arg "$dir/child.pid" \
    --summary - >"$dir/out-$how" 2>&1 &
  sim_pid=$!
  if ! wait_for 10 test -s "$dir/child.pid"; then
    fail "SIG$how: the controller did not start: $(cat "$dir/out-$how")"
    kill -KILL "$sim_pid" 2>/dev/null
    continue
  fi
  child=$(cat "$dir/child.pid")
  kill -"$how" "$sim_pid"
  wait "$sim_pid" 2>/dev/null
  status=$?
  wait_for 5 sh -c "! kill -0 $child 2>/dev/null" || { fail "SIG$how: the controller outlived lumo_sim"; kill -KILL "$child"; }
  if [ "$how" = INT ]; then
    [ "$status" -eq 0 ] || fail "SIGINT: exit status $status, expected 0"
    grep -q '"app": ".*lingering.sh"' "$dir/out-INT" || fail "SIGINT: the summary does not name the controller"
  fi
done

finish
