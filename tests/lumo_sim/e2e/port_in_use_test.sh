#!/usr/bin/env bash
# A port another lumo_sim holds is refused in one line that names the port, what probably holds
# it and how to choose another; the program ends with status 1 and leaves the first one running.
#   port_in_use_test.sh LUMO_SIM
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1

# 12345 and 8080 are this network's own.
if [ -z "${LUMO_OWN_NETWORK:-}" ]; then
  LUMO_OWN_NETWORK=1 own_network bash "$0" "$@"
  exit $?
fi

# The first lumo_sim, as `make run` starts it: the wire on 12345, the web view on 8080.
"$sim" --summary "$dir/first.json" >"$dir/first.out" 2>&1 &
first=$!
trap 'kill -KILL "$first" 2>/dev/null; rm -rf "$dir"' EXIT
started() { grep -q "web view on" "$dir/first.out" || ! kill -0 "$first" 2>/dev/null; }
wait_for 10 started
grep -q "web view on http://127.0.0.1:8080/" "$dir/first.out" \
  || { echo "the first lumo_sim did not start:"; cat "$dir/first.out"; exit 1; }

# Each case: the words the line must hold, then the second program's arguments.
cases=(
  'cannot listen on 127.0.0.1:12345|another lumo_sim|`make run`|--port|--headless'
  'cannot serve the web view on 127.0.0.1:8080|another lumo_sim|--http-port|HTTP_PORT=|--port 0'
  'lumo_sim replay: cannot serve the web view on 127.0.0.1:8080|--http-port|HTTP_PORT=|replay SELF_TRACE'
)
"$sim" --headless --port 0 --duration 0.2 --trace "$dir/trace.jsonl" --summary "$dir/run.json" \
  >/dev/null 2>&1 \
  || fail "a run to replay"
for case in "${cases[@]}"; do
  IFS='|' read -r -a parts <<<"$case"
  args_text=${parts[-1]//SELF_TRACE/$dir/trace.jsonl}
  read -r -a args <<<"$args_text"
  status=0
  timeout 10 "$sim" "${args[@]}" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  line=$(cat "$dir/err")
  missing=""
  for want in "${parts[@]:0:${#parts[@]}-1}"; do
    [[ "$line" == *"$want"* ]] || missing+=" \"$want\""
  done
  if [ "$status" -ne 1 ]; then
    fail "lumo_sim ${args[*]}: status $status, not 1: $line"
  elif [ "$(wc -l <"$dir/err")" -ne 1 ]; then
    fail "lumo_sim ${args[*]}: not one line: $line"
  elif [ -n "$missing" ]; then
    fail "lumo_sim ${args[*]}: \"$line\" lacks$missing"
  else
    ok "lumo_sim ${args[*]}: $line"
  fi
done
kill -0 "$first" 2>/dev/null && ok "the first lumo_sim still runs" || fail "the first lumo_sim ended"
kill -INT "$first"
wait "$first"
finish
