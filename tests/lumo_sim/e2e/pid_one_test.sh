#!/usr/bin/env bash
# lumo_sim as the first process of a PID namespace, as each run of a sweep is: the processes its
# controller orphans are reaped, not left as zombies; a SIGTERM ends the run with its summary; and
# a second SIGTERM ends it at once while the first is still waiting for the controller.
#   pid_one_test.sh LUMO_SIM
set -u
sim=$1
dir=$(mktemp -d)
outer=
trap '[ -n "$outer" ] && kill -KILL "$outer" 2>/dev/null; rm -rf "$dir"' EXIT
if ! unshare --pid --fork true 2>/dev/null; then
  echo "skipped: this user cannot make a PID namespace"; exit 77
fi
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Leaves an orphan behind ten times a second, and holds out against SIGTERM, so that lumo_sim
# waits its grace period before killing it.
cat >"$dir/controller" <<EOF
#!/bin/sh
trap '' TERM
touch "$dir/ready"
while :; do sh -c 'sleep 0.05 & exit 0'; sleep 0.1; done
EOF
chmod +x "$dir/controller"

# Starts lumo_sim as PID 1 of a PID namespace of its own; $pid is that process out here.
start() {
  rm -f "$dir/ready"
  unshare --pid --fork --kill-child "$sim" --headless --port 0 --app "$dir/controller" \
    --summary - >"$dir/out.txt" 2>&1 &
  outer=$!
  pid=
  for _ in $(seq 1 200); do
    [ -e "$dir/ready" ] && break
    sleep 0.05
  done
  pid=$(cat /proc/"$outer"/task/*/children 2>/dev/null | tr -d ' ')
  if [ -z "$pid" ] || [ ! -e "$dir/ready" ]; then
    echo "lumo_sim did not start:"; cat "$dir/out.txt"; exit 1
  fi
}

# Waits for the namespace to end; sets $status to lumo_sim's, and $took_ms.
ended_within() {
  local from=$(date +%s%N) deadline=$1
  for _ in $(seq 1 $((deadline * 20))); do
    kill -0 "$outer" 2>/dev/null || break
    sleep 0.05
  done
  if kill -0 "$outer" 2>/dev/null; then
    fail "still running ${deadline} s later"; kill -KILL "$outer"
  fi
  wait "$outer"
  status=$?
  outer=
  took_ms=$((($(date +%s%N) - from) / 1000000))
}

zombies_of() {  # how many zombies $1 has as their parent
  # Each stat reads "pid (comm) state ppid ...": the fields after the last ')'.
  sed 's/.*) //' /proc/[0-9]*/stat 2>/dev/null | awk -v parent="$1" '$1 == "Z" && $2 == parent' |
    wc -l
}

start
sleep 1.5  # about fifteen orphans made and ended
most=0
for _ in 1 2 3 4 5; do
  n=$(zombies_of "$pid")
  [ "$n" -gt "$most" ] && most=$n
  sleep 0.1
done
[ "$most" -le 1 ] && ok "orphans are reaped (at most $most zombie at a time)" \
  || fail "$most zombies wait for lumo_sim, the namespace's first process"

kill -TERM "$pid"
ended_within 10
grep -q '"coverage_percent"' "$dir/out.txt" && [ "$status" -eq 0 ] \
  && ok "a SIGTERM ends the run with its summary, status 0" \
  || { fail "after a SIGTERM: status $status"; cat "$dir/out.txt"; }

# The first SIGTERM leaves lumo_sim waiting a second for the controller that ignores it.
start
kill -TERM "$pid"
sleep 0.2
kill -TERM "$pid"
ended_within 10
if [ "$status" -eq 143 ] && ! grep -q '"coverage_percent"' "$dir/out.txt"; then
  ok "a second SIGTERM ends it at once (status 143, in ${took_ms} ms)"
else
  fail "after a second SIGTERM: status $status"; cat "$dir/out.txt"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "all passed"
