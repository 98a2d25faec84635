#!/usr/bin/env bash
# Ctrl-C ends lumo_sim cleanly: it prints its summary in short, writes the whole of it as JSON to
# the file it names, and exits 0. With the web view on, it does so while a viewer holds its event
# stream open.
#   ctrl_c_test.sh LUMO_SIM [LUMO_SIM OPTIONS...]    (default options: --headless)
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
shift
[ $# -gt 0 ] || set -- --headless
out=$dir/out

"$sim" --port 0 "$@" >"$out" 2>&1 &
pid=$!
ready="listening on"
[[ " $* " == *" --headless "* ]] || ready="web view on"
started() { grep -q "$ready" "$out" || ! kill -0 "$pid" 2>/dev/null; }
wait_for 10 started
if ! grep -q "$ready" "$out"; then
  echo "lumo_sim did not start:"; cat "$out"; kill -KILL "$pid" 2>/dev/null; exit 1
fi

web_port=$(sed -n 's|.*web view on http://127\.0\.0\.1:\([0-9]*\)/.*|\1|p' "$out")
if [ -n "$web_port" ]; then
  exec 3<>"/dev/tcp/127.0.0.1/$web_port"
  printf 'GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:%s\r\n\r\n' "$web_port" >&3
  IFS= read -r -t 5 reply <&3
  case "$reply" in
    "HTTP/1.1 200"*) ;;
    *) echo "the event stream did not open: $reply"; kill -KILL "$pid"; exit 1 ;;
  esac
fi

kill -INT "$pid"
ended() { ! kill -0 "$pid" 2>/dev/null; }
if ! wait_for 5 ended; then
  echo "lumo_sim still running 5 s after SIGINT"; kill -KILL "$pid"; exit 1
fi
wait "$pid"
status=$?
cat "$out"
if [ "$status" -ne 0 ]; then echo "exit status $status, expected 0"; exit 1; fi
grep -q '% of the reachable floor' "$out" || { echo "no summary printed"; exit 1; }
[ "$(grep -c . "$out")" -le 20 ] || { echo "more than a short summary printed"; exit 1; }
json=$(sed -n 's|^  full summary *\(.*\) (JSON)$|\1|p' "$out")
[ -n "$json" ] && grep -q '"coverage_percent"' "$json" || { echo "no JSON summary in \"$json\""; exit 1; }
rm -f "$json"
echo "1 passed, 0 failed"
