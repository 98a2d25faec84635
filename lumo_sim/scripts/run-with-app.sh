#!/usr/bin/env bash
# Starts lumo_sim and a controller beside it; Ctrl-C, or either program ending, ends both.
# lumo_sim's exit status is the script's.
#
#   run-with-app.sh LUMO_SIM LUMO_APP [LUMO_SIM OPTIONS...]
#
# The controller's output is shown with a "[lumo_app]" prefix, or written to $LUMO_APP_LOG if set.
#
#   run-with-app.sh build/dev/lumo_sim/lumo_sim build/dev/lumo_app --autostart
#   LUMO_APP_LOG=/tmp/lumo_app.log run-with-app.sh build/dev/lumo_sim/lumo_sim build/dev/lumo_app \
#       --headless --autostart --duration 60
set -uo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 LUMO_SIM LUMO_APP [LUMO_SIM OPTIONS...]" >&2
  exit 2
fi
sim_bin=$1
app_bin=$2
shift 2
for bin in "$sim_bin" "$app_bin"; do
  if [ ! -x "$bin" ]; then
    echo "$0: $bin is not an executable program; build it first" >&2
    exit 2
  fi
done

sim_pid=""
app_pid=""

# lumo_sim gets SIGTERM, not a second SIGINT: a second SIGINT ends it without its summary.
stop_both() {
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill -TERM "$sim_pid" 2>/dev/null
  [ -n "$sim_pid" ] && wait "$sim_pid" 2>/dev/null
  [ -n "$app_pid" ] && wait "$app_pid" 2>/dev/null
}
trap 'stop_both; exit 130' INT TERM

"$sim_bin" "$@" &
sim_pid=$!
sleep 0.3  # let it bind the port; the controller would only retry otherwise
if ! kill -0 "$sim_pid" 2>/dev/null; then
  wait "$sim_pid"
  exit $?
fi

if [ -n "${LUMO_APP_LOG:-}" ]; then
  "$app_bin" >"$LUMO_APP_LOG" 2>&1 &
else
  "$app_bin" > >(sed -u 's/^/[lumo_app] /') 2>&1 &
fi
app_pid=$!

ended=""
wait -n -p ended "$sim_pid" "$app_pid"
status=$?
if [ "$ended" = "$sim_pid" ]; then
  sim_pid=""
  kill -TERM "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  exit "$status"
fi
echo "run-with-app: lumo_app ended (status $status); stopping lumo_sim" >&2
app_pid=""
kill -TERM "$sim_pid" 2>/dev/null
wait "$sim_pid"
exit $?
