#!/usr/bin/env bash
# Occupancy maps on the command line: a map exported with `lumo_sim map export` runs as --map
# FILE.yaml, with its frame in the summary; exporting it again gives the same files; a bad YAML
# is refused with status 2 and one line, by the live run and by the sweep alike.
#   occupancy_map_test.sh LUMO_SIM
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1

# The live runs bind ports: in a network of their own.
if [ -z "${LUMO_OWN_NETWORK:-}" ]; then
  LUMO_OWN_NETWORK=1 own_network bash "$0" "$@"
  exit $?
fi

if "$sim" map export living_room --out "$dir/maps" >"$dir/out" 2>"$dir/err" &&
  [ -s "$dir/maps/living_room.yaml" ] && [ -s "$dir/maps/living_room.pgm" ]; then
  ok "map export: $(cat "$dir/out")"
else
  fail "map export living_room: $(cat "$dir/err")"
fi

if "$sim" map export "$dir/maps/living_room.yaml" --out "$dir/again" >/dev/null 2>"$dir/err" &&
  cmp -s "$dir/maps/living_room.pgm" "$dir/again/living_room.pgm"; then
  ok "an exported map exported again is the same image"
else
  fail "exported twice, the images differ: $(cat "$dir/err")"
fi

status=0
timeout 30 "$sim" --headless --port 0 --map "$dir/maps/living_room.yaml" --duration 2 \
  --dust-density 0.1 --summary "$dir/summary.json" >"$dir/out" 2>"$dir/err" || status=$?
if [ "$status" -ne 0 ]; then
  fail "--map living_room.yaml: status $status: $(head -c 300 "$dir/err")"
elif ! grep -q '"map": "living_room"' "$dir/summary.json" ||
  ! grep -q '"map_frame"' "$dir/summary.json" || ! grep -q '"border_cells": 0' "$dir/summary.json"; then
  fail "--map living_room.yaml: the summary lacks the map or its frame: $(head -c 300 "$dir/summary.json")"
else
  ok "--map living_room.yaml ran 2 s, its frame in the summary"
fi

# The sweep passes --dust-density on to its runs: the same dust as the live run above.
dust_of() { grep -o '"dust_initial": [0-9.]*' "$1" | head -n 1; }
status=0
timeout 60 "$sim" sweep --app /bin/true --maps "$dir/maps/living_room.yaml" --seeds 1 \
  --duration 1 --dust-density 0.1 --out "$dir/dust_sweep" >"$dir/out" 2>"$dir/err" || status=$?
run_summary=$(find "$dir/dust_sweep/runs" -name summary.json | head -n 1)
if [ -z "$run_summary" ]; then
  fail "the sweep of living_room.yaml wrote no run summary (status $status): $(head -c 300 "$dir/err")"
elif [ -z "$(dust_of "$dir/summary.json")" ] ||
  [ "$(dust_of "$run_summary")" != "$(dust_of "$dir/summary.json")" ]; then
  fail "the sweep's run has $(dust_of "$run_summary"), the live run $(dust_of "$dir/summary.json")"
else
  ok "the sweep's run got --dust-density: $(dust_of "$run_summary")"
fi

cat >"$dir/maps/bad.yaml" <<'YAML'
image: living_room.pgm
resolution: -1
origin: [0.0, 0.0, 0.0]
negate: 0
occupied_thresh: 0.65
free_thresh: 0.196
YAML

# Each case: what the line must hold, then the arguments.
cases=(
  "lumo_sim: $dir/maps/bad.yaml: resolution must be above 0|--headless --port 0 --duration 2 --map $dir/maps/bad.yaml"
  "lumo_sim sweep: $dir/maps/bad.yaml: resolution must be above 0|sweep --app /bin/true --out $dir/sweep --maps $dir/maps/bad.yaml"
  "lumo_sim map: $dir/maps/bad.yaml: resolution must be above 0|map export $dir/maps/bad.yaml --out $dir/x"
  "lumo_sim map: --out is required|map export living_room"
  "would write over $dir/maps/living_room.yaml itself|map export $dir/maps/living_room.yaml --out $dir/maps"
  "lumo_sim map: kitchen: cannot read map|map export kitchen --out $dir/x"
)
for case in "${cases[@]}"; do
  says=${case%%|*}
  read -r -a args <<<"${case#*|}"
  status=0
  timeout 10 "$sim" "${args[@]}" >"$dir/out" 2>"$dir/err" </dev/null || status=$?
  if [ "$status" -ne 2 ]; then
    fail "lumo_sim ${args[*]}: status $status, not 2: $(head -c 300 "$dir/err")"
  elif [ "$(wc -l <"$dir/err")" -ne 1 ]; then
    fail "lumo_sim ${args[*]}: not one line: $(head -c 600 "$dir/err")"
  elif [[ "$(cat "$dir/err")" != *"$says"* ]]; then
    fail "lumo_sim ${args[*]}: \"$(cat "$dir/err")\" does not say \"$says\""
  else
    ok "lumo_sim ${args[*]}: $(cat "$dir/err")"
  fi
done

# A folder that cannot be made: status 1.
touch "$dir/file"
status=0
"$sim" map export living_room --out "$dir/file/maps" >/dev/null 2>"$dir/err" || status=$?
if [ "$status" -eq 1 ] && grep -q "cannot create" "$dir/err"; then
  ok "map export to a folder that cannot be made: status 1, $(cat "$dir/err")"
else
  fail "map export to $dir/file/maps: status $status: $(cat "$dir/err")"
fi
finish
