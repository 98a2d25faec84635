#!/usr/bin/env bash
# One sweep split into 3 shards, run side by side by GNU parallel as a batch engine would, then
# merged by lumo_sim report: the same runs (maps, seeds, starts) as the sweep run whole, with
# figures no worse by the regression gate. Folders of two different runs of the same runs are
# refused as one sweep.
#   shards_test.sh LUMO_SIM LUMO_APP
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
app=$2
command -v parallel >/dev/null || { echo "FAIL: GNU parallel is missing (scripts/install-deps test)"; exit 1; }

matrix=(--maps empty_room,l_hall --seeds 1-3 --duration 4 --app "$app")
"$sim" sweep "${matrix[@]}" --jobs 6 --out "$dir/whole" >"$dir/whole.txt" 2>&1 \
  || { fail "the whole sweep failed"; cat "$dir/whole.txt"; }
parallel --jobs 3 --halt now,fail=1 \
  "'$sim' sweep ${matrix[*]} --jobs 2 --shard {}/3 --out '$dir/shard-{}' >'$dir/shard-{}.txt' 2>&1" \
  ::: 1 2 3 || { fail "a shard failed"; cat "$dir"/shard-*.txt; }

runs() { jq -s -c 'map({id, map, seed, start}) | sort_by(.id)' "$@"; }
[ "$(runs "$dir/whole/runs.jsonl")" = "$(runs "$dir"/shard-*/runs.jsonl)" ] \
  && ok "the 3 shards ran the same 6 runs as the whole sweep: $(runs "$dir"/shard-*/runs.jsonl | jq -c 'map(.id)')" \
  || fail "the shards' runs differ: $(runs "$dir"/shard-*/runs.jsonl) vs $(runs "$dir/whole/runs.jsonl")"
for k in 1 2 3; do
  [ "$(jq -s 'length' "$dir/shard-$k/runs.jsonl")" -eq 2 ] || fail "shard $k does not hold 2 runs"
done

"$sim" report "$dir/shard-1" "$dir/shard-2" "$dir/shard-3" --out "$dir/merged" >"$dir/report.txt" 2>&1 \
  || { fail "report of the shards failed"; cat "$dir/report.txt"; }
jq -e '.sweep.runs == 6 and (.sweep.missing | length) == 0 and (.maps | length) == 2' \
  "$dir/merged/summary.json" >/dev/null && [ -s "$dir/merged/report.html" ] \
  && ok "the shards merge into one report of 6 runs" || fail "merged summary: $(head -c 400 "$dir/merged/summary.json")"

# 3 seeds are too few for the gate to decide on its own: asked to, it pairs every run.
"$sim" compare "$dir/whole" "$dir/shard-1,$dir/shard-2,$dir/shard-3" --allow-few-pairs \
  >"$dir/compare.txt" 2>&1
status=$?
[ "$status" -eq 0 ] && ok "the shards' figures are no worse than the whole sweep's" \
  || { fail "compare of whole and shards: exit $status"; cat "$dir/compare.txt"; }

"$sim" report "$dir/whole" "$dir/shard-1" >"$dir/mixed.txt" 2>&1
status=$?
[ "$status" -eq 2 ] && grep -q "is in both" "$dir/mixed.txt" \
  && ok "a run in two folders is refused: $(cat "$dir/mixed.txt")" || fail "mixed folders: exit $status"

finish
