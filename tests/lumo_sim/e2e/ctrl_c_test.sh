#!/usr/bin/env bash
# Ctrl-C ends lumo_sim cleanly: it prints its summary and exits 0.
#   ctrl_c_test.sh LUMO_SIM
set -u
sim=$1
out=$(mktemp)
trap 'rm -f "$out"' EXIT

"$sim" --headless --port 0 >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 200); do
  grep -q "listening on" "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if ! grep -q "listening on" "$out"; then
  echo "lumo_sim did not start:"; cat "$out"; kill -KILL "$pid" 2>/dev/null; exit 1
fi

kill -INT "$pid"
for _ in $(seq 1 100); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.05
done
if kill -0 "$pid" 2>/dev/null; then
  echo "lumo_sim still running 5 s after SIGINT"; kill -KILL "$pid"; exit 1
fi
wait "$pid"
status=$?
cat "$out"
if [ "$status" -ne 0 ]; then echo "exit status $status, expected 0"; exit 1; fi
grep -q '"coverage_percent"' "$out" || { echo "no summary printed"; exit 1; }
echo "1 passed, 0 failed"
