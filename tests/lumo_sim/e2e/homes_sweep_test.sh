#!/usr/bin/env bash
# Generated homes with the real controller: a sweep over homes:1-3 runs each home once under its
# own name, and its report is written; `lumo_sim map generate` writes a home that lumo_sim reads
# back as a map with its rooms.
#   homes_sweep_test.sh LUMO_SIM LUMO_APP
source "$(dirname "$0")/../../support/prologue.sh"
own_copies "$1" "$2"
sim=$dir/bin/lumo_sim
app=$dir/bin/lumo_app

out=$dir/homes
"$sim" sweep --maps homes:1-3 --seeds 1 --duration 10 --app "$app" --out "$out" \
  >"$dir/sweep.txt" 2>&1
status=$?
cat "$dir/sweep.txt"
[ "$status" -eq 0 ] && ok "the sweep exits 0" || fail "the sweep exited $status"
if jq -e -s '
    length == 3
    and ([.[] | .id] | sort) == ["home-1-s1", "home-2-s1", "home-3-s1"]
    and ([.[] | .map] | sort) == ["home-1", "home-2", "home-3"]
    and all(.[]; .started == true and .interrupted == false and .connections == 1
            and .reachable_coverage_percent > 0 and (.error | not))
  ' "$out/runs.jsonl" >/dev/null; then
  ok "runs.jsonl holds home-1-s1, home-2-s1 and home-3-s1, each started"
else
  fail "runs.jsonl is not as expected:"; cat "$out/runs.jsonl"
fi
wait_for 2 none_left && ok "no process left" || fail "processes left:$(leftovers)"

"$sim" report "$out" --out "$dir/report" >"$dir/report.txt" 2>&1 \
  && [ -s "$dir/report/report.html" ] && grep -q "home-2" "$dir/report/report.html" \
  && ok "the report is written and names the homes" \
  || { fail "no report of the homes"; cat "$dir/report.txt"; }

"$sim" map generate --seed 2 --out "$dir/home-2.txt" >"$dir/generate.txt" 2>&1
status=$?
first=$(head -n 1 "$dir/home-2.txt")
[ "$status" -eq 0 ] && [[ "$first" =~ ^\;\ home\ 2:\ [2-6]\ rooms\ and\ a\ hall,\ [0-9]+\ m²,\ dust\ on\ 7\.0\ %\ of\ the\ floor$ ]] \
  && [ "$(grep -c '^; room ' "$dir/home-2.txt")" -ge 3 ] \
  && ok "map generate writes the home: $first" \
  || fail "map generate ($status): $(cat "$dir/generate.txt") $first"
"$sim" map generate --seed 2 --out "$dir/again.txt" >/dev/null 2>&1 \
  && cmp -s "$dir/home-2.txt" "$dir/again.txt" && ok "the same seed writes the same bytes" \
  || fail "the same seed wrote another home"
"$sim" map generate --seed 2 --rooms 3 --out "$dir/three.txt" >/dev/null 2>&1 \
  && [ "$(grep -c '^; room ' "$dir/three.txt")" -eq 4 ] && ok "--rooms 3 writes 3 rooms and a hall" \
  || fail "--rooms 3: $(head -n 1 "$dir/three.txt")"
own_network "$sim" --headless --port 0 --map "$dir/home-2.txt" --duration 0.2 --summary - \
  >"$dir/run.txt" 2>&1 && grep -q '"map": "home-2"' "$dir/run.txt" \
  && ok "lumo_sim runs in the written home" || { fail "the written home does not run"; cat "$dir/run.txt"; }

# --dust-density reaches a home named on the command line, as it does the written one.
own_network "$sim" --headless --port 0 --map home-2 --dust-density 0.2 --duration 0.2 --summary - \
  >"$dir/dusty.txt" 2>&1 && grep -q '"dusty_floor_percent": 20.0,' "$dir/dusty.txt" \
  && "$sim" map generate --seed 2 --dust-density 0.2 --out "$dir/dusty-2.txt" >/dev/null 2>&1 \
  && head -n 1 "$dir/dusty-2.txt" | grep -q 'dust on 20.0 % of the floor$' \
  && ok "--dust-density 0.2 gives home-2 dust on 20 % of its floor" \
  || { fail "--dust-density did not reach the home"; cat "$dir/dusty.txt"; }

finish
