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

# own_copies LUMO_SIM LUMO_APP: copies of both programs in $dir/bin, so that what is left of this
# test's runs is told apart from the processes of tests running beside it; `leftovers` lists the
# processes still running one of them, and `none_left` is true when there are none.
own_copies() {
  mkdir -p "$dir/bin"
  cp "$1" "$dir/bin/lumo_sim"
  cp "$2" "$dir/bin/lumo_app"
  # The clock libraries lumo_sim looks for beside itself.
  cp "$(dirname "$1")"/liblumo_*.so "$dir/bin/"
}
leftovers() {
  local exe found=""
  # One find for all: a busy machine has thousands of processes, too many for a readlink each.
  for exe in $(find /proc/[0-9]*/exe -maxdepth 0 -lname "$dir/bin/*" 2>/dev/null); do
    found="$found ${exe//[^0-9]/}"
  done
  echo "$found"
}
none_left() { [ -z "$(leftovers)" ]; }
