#!/usr/bin/env bash
# --realtime: the run's controller inherits the lowest round-robin real-time priority and its
# CPU-time bound, a controller that spins is ended rather than left holding a core, lumo_sim and
# the sweep refuse the option in one line where real-time priorities are not allowed, and a sweep
# runs every run with it and says so in sweep.json.
#   realtime_test.sh LUMO_SIM
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1

# A controller that reports how it and lumo_sim's loop (its parent) are scheduled, then computes
# without ever waiting. It spins past a bound of its own, 20 ms, below lumo_sim's: a real-time
# spin of 200 ms would hold a core from the tests running beside this one.
cat >"$dir/spinner.sh" <<'SCRIPT'
#!/bin/bash
chrt -p $$
chrt -p $PPID | sed 's/^/loop: /'
grep -i 'realtime timeout' /proc/self/limits
prlimit --pid $$ --rttime=20000:
while :; do :; done
SCRIPT
# One that reports how it is scheduled and waits.
cat >"$dir/sleeper.sh" <<'SCRIPT'
#!/bin/bash
chrt -p $$
exec sleep 30
SCRIPT
chmod +x "$dir/spinner.sh" "$dir/sleeper.sh"

started=$(date +%s)
"$sim" --headless --port 0 --duration 4 --realtime --app "$dir/spinner.sh" \
  --console-log "$dir/console.log" --summary "$dir/summary.json" >"$dir/out" 2>&1
status=$?
[ "$status" -eq 0 ] && ok "lumo_sim --realtime ran and ended by itself" \
  || fail "lumo_sim --realtime exited with $status: $(cat "$dir/out")"
grep -q "^\[.*\] pid .*policy: SCHED_RR" "$dir/console.log" \
  && grep -q "^\[.*\] pid .*priority: 1$" "$dir/console.log" \
  && grep -q "loop: pid .*policy: SCHED_RR" "$dir/console.log" \
  && ok "the controller and lumo_sim's loop run at round-robin real-time priority 1" \
  || fail "the controller's scheduling: $(cat "$dir/console.log")"
grep -Eq 'realtime timeout +200000 +1000000' "$dir/console.log" \
  && ok "the controller's real-time CPU time is bounded to 200 ms (SIGKILL at 1 s)" \
  || fail "the controller's limit: $(grep -i realtime "$dir/console.log")"
jq -e '.controller.exit | test("SIGXCPU")' "$dir/summary.json" >/dev/null \
  && ok "the spinning controller was ended: $(jq -r .controller.exit "$dir/summary.json")" \
  || fail "the spinning controller's end: $(jq -c .controller "$dir/summary.json")"
[ $(($(date +%s) - started)) -lt 20 ] || fail "the run took $(($(date +%s) - started)) s"

# Where real-time priorities are not allowed: no CAP_SYS_NICE and an RLIMIT_RTPRIO of 0.
unprivileged=(prlimit --rtprio=0)
[ "$(id -u)" -ne 0 ] || unprivileged=(setpriv --bounding-set=-sys_nice "${unprivileged[@]}")
for command in "--headless --port 0 --duration 1 --realtime" \
               "sweep --maps empty_room --seeds 1 --duration 1 --realtime --app $dir/spinner.sh --out $dir/refused"; do
  # shellcheck disable=SC2086
  "${unprivileged[@]}" "$sim" $command >"$dir/refused.out" 2>&1
  status=$?
  lines=$(wc -l <"$dir/refused.out")
  [ "$status" -eq 2 ] && grep -q -- "--realtime: .*real-time priority" "$dir/refused.out" \
    && [ "$lines" -le 2 ] \
    && ok "refused without the right: lumo_sim ${command%% *}: $(grep -- --realtime "$dir/refused.out")" \
    || fail "lumo_sim $command without the right: exit $status: $(cat "$dir/refused.out")"
done

# A sweep with --realtime: each run takes the priority, and sweep.json says so.
own_network "$sim" sweep --maps empty_room --seeds 1-2 --duration 1 --realtime \
  --app "$dir/sleeper.sh" --out "$dir/sweep" >"$dir/sweep.out" 2>&1
jq -e '.realtime == true and .jobs >= 1' "$dir/sweep/sweep.json" >/dev/null \
  && ok "sweep.json records the real-time priority" \
  || fail "sweep.json: $(jq -c '{realtime, jobs}' "$dir/sweep/sweep.json" 2>&1) $(cat "$dir/sweep.out")"
[ "$(grep -l "policy: SCHED_RR" "$dir"/sweep/runs/*/console.log | wc -l)" -eq 2 ] \
  && ok "both runs' controllers ran at the real-time priority" \
  || fail "the runs' controllers: $(cat "$dir"/sweep/runs/*/console.log)"
finish
