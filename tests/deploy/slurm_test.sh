#!/usr/bin/env bash
# deploy/slurm on a real single-node Slurm cluster: munged, slurmctld and slurmd brought up in
# network, PID and mount namespaces of their own (no port, process or file of the host's), the
# sweep run as a job array of 4 shards with one CPU each, and the report as a job that depends on
# it. The merged runs are the sweep's matrix, each task's sweep took its default --jobs from
# SLURM_CPUS_PER_TASK, and nothing is left running or written outside the test's folder.
#   slurm_test.sh LUMO_SIM LUMO_APP DEPLOY_DIR
source "$(dirname "$0")/../support/prologue.sh"
sim=$1
app=$2
deploy=$(realpath "$3")

# 2 built-in maps x 2 seeds in 4 shards: one run each, two at a time on a 2-CPU node.
maps=empty_room,l_hall
seeds=1-2
shards=4
duration=3
dust=0.3

say_log() {  # say_log FILE...: each file's last lines, for a failure
  local f
  for f in "$@"; do
    [ -f "$f" ] || continue
    echo "---- $f"
    tail -n 40 "$f"
  done
}

# ---- Inside the namespaces: the cluster, the jobs and the teardown.
inside() {
  local c=$LUMO_SLURM_CLUSTER daemons=() node host
  export SLURM_CONF=$c/slurm.conf
  teardown() {
    local pid
    for pid in "${daemons[@]}"; do kill -TERM "$pid" 2>/dev/null; done
    for pid in "${daemons[@]}"; do
      wait_for 20 gone "$pid" || { echo "daemon $pid ignored SIGTERM"; kill -KILL "$pid"; }
      wait "$pid" 2>/dev/null
    done
  }
  gone() { local s; s=$(ps -o stat= -p "$1") || return 0; [[ $s == Z* ]]; }
  logs() { say_log "$c"/munged.log "$c"/slurmctld.log "$c"/slurmd.log "$c"/*.err; }
  trap 'teardown; rm -rf "$dir"' EXIT

  # slurmctld finds no address to listen on while 127.0.0.1 is the only one.
  ip link set lo up && ip addr add 127.0.0.2/8 dev lo || { fail "no loopback addresses"; return; }
  host=$(hostname -s)
  node=$(SLURM_CONF=/dev/null slurmd -C | head -n 1)
  [[ $node == NodeName=* ]] || { fail "slurmd -C: $node"; return; }

  mkdir -p "$c"/state "$c"/spool "$c"/jobs "$c"/sweep && mkdir -m 755 "$c"/munge
  mungekey --create --keyfile="$c"/munge/munge.key || { fail "mungekey"; return; }
  setsid munged --foreground --force --socket="$c"/munge/socket --key-file="$c"/munge/munge.key \
    --pid-file="$c"/munge/munged.pid --seed-file="$c"/munge/seed --log-file="$c"/munged.log \
    >>"$c"/munged.log 2>&1 &
  daemons+=($!)
  wait_for 20 test -S "$c"/munge/socket || { fail "munged did not start"; logs; return; }

  : >"$c"/plugstack.conf
  cat >"$SLURM_CONF" <<EOF
ClusterName=lumo-test
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$c/munge/socket
CredType=cred/munge
StateSaveLocation=$c/state
SlurmdSpoolDir=$c/spool
SlurmctldPidFile=$c/slurmctld.pid
SlurmdPidFile=$c/slurmd.pid
SlurmctldLogFile=$c/slurmctld.log
SlurmdLogFile=$c/slurmd.log
PlugStackConfig=$c/plugstack.conf
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
DependencyParameters=kill_invalid_depend
MailProg=/bin/true
$node NodeAddr=127.0.0.1 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
EOF
  setsid slurmctld -D -i >>"$c"/slurmctld.err 2>&1 &
  daemons+=($!)
  setsid slurmd -D >>"$c"/slurmd.err 2>&1 &
  daemons+=($!)
  idle() { [[ $(sinfo -h -o %t 2>/dev/null) == idle ]]; }
  if wait_for 60 idle; then
    ok "a cluster of one node is up: ${node%% *}, $(sinfo -h -o '%c CPUs')"
  else
    fail "the node is not idle: $(sinfo -h -o %t 2>&1)"; logs; return
  fi

  # As docs/scaling.md shows: the matrix through the environment, the shards in the default
  # folder under $HOME named after the array, and the report finding it by the array's id.
  local array report
  mkdir "$c"/home
  export HOME=$c/home LUMO_BIN=$c/bin
  array=$(cd "$c"/jobs && SWEEP_MAPS=$maps SWEEP_SEEDS=$seeds SWEEP_DURATION=$duration \
    SWEEP_DUST_DENSITY=$dust sbatch --parsable --array=1-$shards --cpus-per-task=1 \
    --output="$c/jobs/sweep-%a.out" "$deploy"/slurm/sweep.sbatch 2>&1) \
    && array=${array%%;*} && [[ $array =~ ^[0-9]+$ ]] \
    || { fail "sbatch of the array: $array"; logs; return; }
  report=$(cd "$c"/jobs && sbatch --parsable --dependency=afterok:"$array" \
    --export=ALL,SWEEP_JOB_ID="$array" --output="$c/jobs/report.out" \
    "$deploy"/slurm/report.sbatch 2>&1) \
    && report=${report%%;*} && [[ $report =~ ^[0-9]+$ ]] \
    || { fail "sbatch of the report: $report"; logs; return; }
  ok "submitted the array (job $array, $shards tasks) and the report (job $report, afterok:$array)"

  queue_empty() { local q; q=$(squeue -h -o %i 2>/dev/null) && [ -z "$q" ]; }
  wait_for 300 queue_empty || { fail "jobs still queued: $(squeue 2>&1)"; logs; return; }

  local line id state code task_failed=false
  while read -r line; do
    [[ $line =~ ArrayTaskId=([0-9]+) ]] && id=${BASH_REMATCH[1]} || continue
    [[ $line =~ JobState=([A-Z_]+) ]] && state=${BASH_REMATCH[1]}
    [[ $line =~ ExitCode=([0-9:]+) ]] && code=${BASH_REMATCH[1]}
    if [ "$state" != COMPLETED ] || [ "$code" != 0:0 ]; then
      fail "array task $id: $state, exit $code"; say_log "$c/jobs/sweep-$id.out"; task_failed=true
    fi
  done < <(scontrol -o show job "$array")
  local tasks
  tasks=$(scontrol -o show job "$array" | grep -c ArrayTaskId=)
  if [ "$tasks" -ne "$shards" ]; then
    fail "$tasks array tasks known to Slurm, not $shards"
  elif ! $task_failed; then
    ok "all $shards array tasks completed with exit 0"
  fi
  # ISO times of one clock compare as text.
  local last_end
  last_end=$(scontrol -o show job "$array" | grep -o 'EndTime=[^ ]*' | sort | tail -n 1)
  line=$(scontrol -o show job "$report")
  [[ $line == *JobState=COMPLETED* && $line == *ExitCode=0:0* ]] \
    && [[ ! ${line#*StartTime=} < ${last_end#EndTime=} ]] \
    && ok "the report job ran after the array: $(tail -n 1 "$c"/jobs/report.out)" \
    || { fail "report job: $(grep -o 'JobState=[A-Z_]* Reason=[^ ]*' <<<"$line")"
         say_log "$c"/jobs/report.out; }
  if $task_failed || [[ $line != *JobState=COMPLETED* ]]; then logs; return; fi

  # The runs of all shards are the matrix, none missing and none twice.
  local s=$HOME/lumo-sweeps/$array runs matrix expected
  runs=$(jq -s -c 'map({id, map, seed, start}) | sort_by(.id)' "$s"/shard-*/runs.jsonl 2>/dev/null)
  matrix=$(jq -c '.matrix.runs | map({id, map, seed, start}) | sort_by(.id)' \
    "$s"/shard-1/sweep.json 2>/dev/null)
  expected='[["empty_room",1],["empty_room",2],["l_hall",1],["l_hall",2]]'
  [ -n "$runs" ] && [ "$runs" = "$matrix" ] \
    && [ "$(jq -c 'map([.map, .seed]) | sort' <<<"$runs")" = "$expected" ] \
    && [ "$(jq 'map(.id) | unique | length' <<<"$runs")" -eq 4 ] \
    && ok "the shards ran the sweep's 4 runs once each: $(jq -c 'map(.id)' <<<"$runs")" \
    || fail "the shards' runs $runs are not the matrix $matrix"
  jq -s -e --argjson d "$duration" --argjson dust "$dust" --argjson n "$shards" '
      map(.shard.k) == [range(1; $n + 1)] and all(.[]; .shard.n == $n
        and .matrix.duration_s == $d and .matrix.dust_density == $dust and .ended != null)' \
    "$s"/shard-{1..4}/sweep.json >/dev/null \
    && ok "each task ran its shard K/$shards of the matrix given in the environment" \
    || fail "the shards' sweep.json: $(jq -s -c \
      'map({shard, d: .matrix.duration_s, dust: .matrix.dust_density, ended})' \
      "$s"/shard-*/sweep.json)"
  jq -e '.sweep.runs == 4 and (.sweep.missing | length) == 0' "$s"/report/summary.json >/dev/null \
    && [ -s "$s"/report/report.html ] && ok "the report merges the 4 shards" \
    || fail "the report's summary: $(head -c 300 "$s"/report/summary.json 2>&1)"

  # Without task/affinity or cgroups the mask is the whole node's: only SLURM_CPUS_PER_TASK=1
  # tells each sweep it has one CPU, as taskset's one CPU does.
  default_jobs() {  # default_jobs [COMMAND...]: --jobs's default shown by sweep --help under COMMAND
    "$@" "$c"/bin/lumo_sim/lumo_sim sweep --help | grep -o -- '--jobs INT:1 to 1000=[0-9]*' \
      | sed 's/.*=//'
  }
  local one all jobs
  one=$(default_jobs taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')")
  all=$(default_jobs env -u SLURM_CPUS_PER_TASK)
  jobs=$(jq -s -c 'map(.jobs) | unique' "$s"/shard-*/sweep.json)
  [ -n "$one" ] && [ "$jobs" = "[$one]" ] \
    && ok "each task's sweep ran $one runs at once, the default for one CPU ($all for all of them)" \
    || fail "the tasks' --jobs $jobs, not $one (one CPU) out of $all"
}

if [ -n "${LUMO_SLURM_CLUSTER:-}" ]; then
  inside
  finish
  exit
fi

# ---- Outside: what the test needs, and the host as it was.
[ "$(id -u)" -eq 0 ] || { echo "FAIL: the Slurm test runs its cluster as root"; exit 1; }
for tool in munged mungekey slurmctld slurmd sbatch squeue scontrol sinfo jq ip ss taskset; do
  command -v "$tool" >/dev/null \
    || { echo "FAIL: $tool is missing (scripts/install-deps test installs it)"; exit 1; }
done

cluster=$dir/cluster
chmod 711 "$dir"  # munged wants its socket reachable by all
mkdir -p "$cluster"/bin/lumo_sim
ln -s "$(realpath "$sim")" "$cluster"/bin/lumo_sim/lumo_sim
ln -s "$(realpath "$app")" "$cluster"/bin/lumo_app
host_ports() { ss -Hltnu '( sport = :6817 or sport = :6818 or sport = :6819 )' | sort; }
host_cgroups() { find /sys/fs/cgroup -name '*slurm*' 2>/dev/null | sort; }
ports_before=$(host_ports)
cgroups_before=$(host_cgroups)
touch "$dir"/started
start=$(date +%s)

LUMO_SLURM_CLUSTER=$cluster unshare --net --pid --mount --fork --mount-proc --kill-child \
  bash "$0" "$sim" "$app" "$deploy"
status=$?
[ "$status" -eq 0 ] || fail "the cluster's checks failed (exit $status)"
echo "bring-up to teardown: $(($(date +%s) - start)) s"

# The [c] keeps grep from finding its own command line.
left=$(grep -l -s -E "$(sed 's/[].[*^$\\]/\\&/g' <<<"$dir")/[c]luster" /proc/[0-9]*/cmdline | tr '\n' ' ')
[ -z "$left" ] && ok "no daemon or job of the cluster is left" || fail "still running: $left"
[ "$(host_ports)" = "$ports_before" ] && ok "no Slurm port bound on the host" \
  || fail "Slurm ports on the host: $(host_ports)"
[ "$(host_cgroups)" = "$cgroups_before" ] && ok "no cgroup made" \
  || fail "new cgroups: $(host_cgroups)"
written=$(find /etc /var /run -newer "$dir"/started \( -path '*slurm*' -o -path '*munge*' \) 2>/dev/null)
[ -z "$written" ] && ok "nothing of Slurm or munge written in /etc, /var or /run" \
  || fail "written on the host: $written"
finish
