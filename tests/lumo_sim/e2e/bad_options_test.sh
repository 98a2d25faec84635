#!/usr/bin/env bash
# Every refused command line, of lumo_sim and of each subcommand, ends with status 2 and one line
# on standard error that names the program and says why, with bounds a person would write.
#   bad_options_test.sh LUMO_SIM BAD_MAP_FILE
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
bad_map=$2

# Runs in a network of its own: a command line wrongly taken would otherwise bind the machine's
# 127.0.0.1:12345.
if [ -z "${LUMO_OWN_NETWORK:-}" ]; then
  LUMO_OWN_NETWORK=1 own_network bash "$0" "$@"
  exit $?
fi

mkdir -p "$dir/sweep_done"
echo '{}' >"$dir/sweep_done/sweep.json"

# Each case: what the line must hold, then the arguments.
cases=(
  '--seed: "-1" is not a whole number from 0 to 18446744073709551615|--seed -1'
  'to 18446744073709551615|--seed 18446744073709551616'
  '--port: "70000" is not a whole number from 0 to 65535|--port 70000'
  '--http-port: "web" is not a whole number|--http-port web'
  '--noise: "2" is not a number from 0 to 0.5|--noise 2'
  '--duration: "0" is not a number from 0.001 to 1e+06|--duration 0'
  '--beam: "91" is not a number from 0 to 90|--beam 91'
  '--dust-density: "2" is not a number from 0 to 1|--dust-density 2'
  'the built-in maps are|--map kitchen'
  'line 4, column 7: open border|--map '"$bad_map"
  '--start takes X,Y,HEADING|--start 1,2'
  '--frobnicate (lumo_sim --help lists the options)|--frobnicate'
  'stray|stray'
  '/no/such/program|--app /no/such/program'
  'sweep: --seeds takes a range|sweep --seeds 5-1 --out '"$dir/s"
  'sweep: no built-in map or map file named "kitchen"|sweep --maps kitchen --out '"$dir/s"
  'sweep: --jobs: "0" is not a whole number from 1 to 1000|sweep --jobs 0 --out '"$dir/s"
  'sweep: --duration: "-1" is not a number from 0.1 to 86400|sweep --duration -1 --out '"$dir/s"
  'sweep: --start|sweep --start middle --out '"$dir/s"
  'sweep: --dust-density: "-0.1" is not a number from 0 to 1|sweep --dust-density -0.1 --out '"$dir/s"
  'sweep: --out is required|sweep'
  'sweep: --shard takes K/N|sweep --shard 3/2 --out '"$dir/s"
  'sweep: --maps: homes:9-2 ends before it begins|sweep --maps homes:9-2 --out '"$dir/s"
  'sweep: --maps: homes:1-200000 names more than 100000 homes|sweep --maps homes:1-200000 --out '"$dir/s"
  'a generated home is home-N with N from 1 to 9223372036854775808|--map home-0'
  'map: --seed is required|map generate --out '"$dir/h.txt"
  'map: --seed: "0" is not a whole number from 1 to 9223372036854775808|map generate --seed 0 --out '"$dir/h.txt"
  'map: --rooms: "7" is not a whole number from 2 to 6|map generate --seed 1 --rooms 7 --out '"$dir/h.txt"
  'map: --area: "20" is not a number from 36 to 300|map generate --seed 1 --area 20 --out '"$dir/h.txt"
  'map: a home of 6 rooms and a hall has 84 to 300 m² of floor, not 50|map generate --seed 1 --rooms 6 --area 50 --out '"$dir/h.txt"
  'already holds a sweep|sweep --out '"$dir/sweep_done"
  'compare: NEW is required|compare '"$dir/a"
  'compare: --significance: "2" is not a number from 0 to 1|compare a b --significance 2'
  'compare: --max-runs-lost: "-1" is not a whole number from 0 to|compare a b --max-runs-lost -1'
  'compare: --max-coverage-drop: "x" is not a number from 0 to 100|compare a b --max-coverage-drop x'
  'compare: |compare '"$dir/none1 $dir/none2"
  'report: DIR is required|report'
  'report: |report '"$dir/none"
  'not expected: --frobnicate (lumo_sim report --help lists the options)|report '"$dir"' --frobnicate'
  'replay: PATH is required|replay'
  'replay: --http-port: "70000" is not a whole number from 0 to 65535|replay '"$dir"' --http-port 70000'
  'replay: |replay '"$dir/none.jsonl"
)

for case in "${cases[@]}"; do
  says=${case%%|*}
  read -r -a args <<<"${case#*|}"
  status=0
  timeout 10 "$sim" "${args[@]}" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  lines=$(wc -l <"$dir/err")
  line=$(head -n 1 "$dir/err")
  if [ "$status" -ne 2 ]; then
    fail "lumo_sim ${args[*]}: status $status, not 2: $(head -c 300 "$dir/err")"
  elif [ "$lines" -ne 1 ]; then
    fail "lumo_sim ${args[*]}: $lines lines on stderr, not 1: $(head -c 600 "$dir/err")"
  elif [[ "$line" != "lumo_sim"* || "$line" != *"$says"* ]]; then
    fail "lumo_sim ${args[*]}: \"$line\" does not say \"$says\""
  elif [[ "$line" =~ [0-9]{21} ]]; then
    fail "lumo_sim ${args[*]}: a number too long to read: $line"
  elif [ -s "$dir/out" ]; then
    fail "lumo_sim ${args[*]}: wrote to stdout: $(head -c 300 "$dir/out")"
  else
    ok "lumo_sim ${args[*]}: $line"
  fi
done
finish
