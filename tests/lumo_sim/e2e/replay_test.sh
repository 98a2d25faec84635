#!/usr/bin/env bash
# Runs of a sweep, each replayed from its trace alone: the replayed summary must be the run's own,
# figures, coverage curve and self power-off time alike. Then the folder served in replay mode,
# and files that are not traces refused in one line.
#   replay_test.sh LUMO_SIM LUMO_APP MINI_CONTROLLER
source "$(dirname "$0")/../../support/prologue.sh"
sim=$1
app=$2
mini=$3

cat >"$dir/switches_off" <<SCRIPT
#!/bin/sh
exec "$mini" 12345 --switch-off-after 2
SCRIPT
chmod +x "$dir/switches_off"

"$sim" sweep --maps living_room,l_hall --seeds 1 --duration 15 --app "$app" --out "$dir/app" \
  >"$dir/app.txt" 2>&1 || { fail "the sweep of lumo_app failed"; cat "$dir/app.txt"; }
"$sim" sweep --maps empty_room --seeds 1 --duration 6 --app "$dir/switches_off" \
  --out "$dir/off" >"$dir/off.txt" 2>&1 || { fail "the sweep of the stand-in failed"; cat "$dir/off.txt"; }

for run in "$dir"/app/runs/* "$dir"/off/runs/*; do
  "$sim" replay "$run/trace.jsonl" --summary "$run/replayed.json" 2>"$run/replay.err" \
    || { fail "$run: replay failed: $(cat "$run/replay.err")"; continue; }
  if diff <(jq -S . "$run/summary.json") <(jq -S . "$run/replayed.json") >"$run/diff.txt"; then
    ok "$(jq -r '"\(.map): coverage \(.reachable_coverage_percent) %, bumps \(.bumps), interrupts \(.interrupts), self power-off \(.self_power_off_s)"' "$run/summary.json") replayed alike"
  else
    fail "$run: the replay's summary differs from the run's:"; cat "$run/diff.txt"
  fi
done
off_at=$(jq '.self_power_off_s' "$dir"/off/runs/*/summary.json)
[ "$off_at" != null ] && ok "the stand-in's run switched itself off at $off_at s" \
  || fail "the stand-in never switched itself off"
jq -e '.interrupts > 0' "$dir"/app/runs/*/summary.json >/dev/null && ok "lumo_app's runs had interrupts" \
  || fail "no interrupts to replay"

# The folder served: its traces are listed, one is replayed, a path outside the list is not.
own_network sh -c "\"$sim\" replay \"$dir/app\" --http-port 8123 >\"$dir/serve.txt\" 2>&1 &
  server=\$!
  python3 - \"$dir\" <<'PY'
import json, sys, time, urllib.request, urllib.error
base = 'http://127.0.0.1:8123'
def get(path):
    for _ in range(100):
        try:
            with urllib.request.urlopen(base + path, timeout=30) as r:
                return r.status, json.load(r)
        except urllib.error.HTTPError as e:
            return e.code, json.load(e)
        except OSError:
            time.sleep(0.1)
    raise SystemExit('the server never answered')
status, mode = get('/api/mode')
traces = mode['traces']
out = {'mode': mode, 'doc': None}
status, doc = get('/api/replay?trace=' + traces[0])
out['doc_status'] = status
out['doc'] = {k: doc[k] for k in ('summary', 'name')} if status == 200 else doc
out['frames'] = len(doc.get('frames', []))
out['outside'] = get('/api/replay?trace=../../../etc/passwd')[0]
json.dump(out, open(sys.argv[1] + '/served.json', 'w'))
PY
  kill -INT \$server; wait \$server"
served="$dir/served.json"
if [ -s "$served" ]; then
  [ "$(jq '.mode.traces | length' "$served")" -eq 2 ] && ok "the folder's two traces are listed" \
    || fail "listed: $(jq -c .mode "$served")"
  [ "$(jq -r .mode.report "$served")" = false ] && ok "no report, and it says so" || fail "report?"
  first=$(jq -r '.mode.traces[0]' "$served")
  want=$(jq -c '{reachable_coverage_percent, bumps, interrupts}' "$dir/app/$(dirname "$first")/summary.json")
  got=$(jq -c '.doc.summary | {reachable_coverage_percent, bumps, interrupts}' "$served")
  [ "$want" = "$got" ] && ok "the served replay of $first has the run's figures $got" \
    || fail "served $got, the run had $want"
  [ "$(jq .frames "$served")" -ge 150 ] && ok "it has a frame every 100 ms" || fail "frames: $(jq .frames "$served")"
  [ "$(jq .outside "$served")" -eq 404 ] && ok "a path that is not listed is not read" \
    || fail "a path outside the list answered $(jq .outside "$served")"
else
  fail "the served folder was not asked: $(cat "$dir/serve.txt")"
fi

# Files that are not traces, one line each and exit 2.
printf 'hello\n' >"$dir/text.jsonl"
head -c 300 "$(ls "$dir"/app/runs/*/trace.jsonl | head -1)" >"$dir/cut_header.jsonl"
sed '1s/"lumo_trace":2/"lumo_trace":7/' "$(ls "$dir"/app/runs/*/trace.jsonl | head -1)" >"$dir/newer.jsonl"
for case in "text.jsonl:not a trace" "cut_header.jsonl:cut short" "newer.jsonl:newer than this lumo_sim" \
            "missing.jsonl:no such trace file"; do
  file=${case%%:*}
  says=${case#*:}
  "$sim" replay "$dir/$file" --http-port 0 >"$dir/out.txt" 2>"$dir/err.txt"
  status=$?
  if [ "$status" -eq 2 ] && grep -q "$says" "$dir/err.txt" && [ "$(wc -l <"$dir/err.txt")" -eq 1 ]; then
    ok "$file: $(cat "$dir/err.txt")"
  else
    fail "$file: exit $status, said: $(cat "$dir/err.txt" "$dir/out.txt")"
  fi
done

finish
