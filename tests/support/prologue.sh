# Sourced first by the shell tests (tests/lumo_sim/e2e, tests/deploy): unset variables are
# errors; `dir` is a scratch folder removed on exit; `fail` and `ok` print one line per check
# and `finish` prints the tally and sets the exit status.
set -u
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
  echo "all passed"
}

wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds within SECONDS
  local until=$((${EPOCHREALTIME//[^0-9]/} + $1 * 1000000))
  shift
  until "$@"; do
    ((${EPOCHREALTIME//[^0-9]/} < until)) || return 1
    sleep 0.05
  done
}

# own_network COMMAND...: COMMAND in a network namespace of its own with its loopback up, where
# 127.0.0.1:12345 and any other port are its own; as another user than root, inside a user
# namespace.
own_network() {
  local user=()
  [ "$(id -u)" -eq 0 ] || user=(--map-root-user)
  unshare "${user[@]}" --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
}
