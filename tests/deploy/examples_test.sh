#!/usr/bin/env bash
# The deployment examples of docs/scaling.md stay well-formed: the shell scripts parse and run a
# shard (or, for the Slurm report, merge them), and the Kubernetes manifest loads as YAML into an
# Indexed Job that runs lumo_sim sweep --shard with the capabilities and CPUs its runs need.
#   examples_test.sh DEPLOY_DIR
source "$(dirname "$0")/../support/prologue.sh"
deploy=$1
for script in "$deploy"/slurm/*.sbatch "$deploy"/parallel/*.sh; do
  if bash -n "$script"; then ok "$script parses"; else fail "$script"; fi
  case $script in
    */report.sbatch) grep -qE -- "lumo_sim\"? report" "$script" || fail "$script merges no shards" ;;
    *) grep -q -- "--shard" "$script" || fail "$script runs no shard" ;;
  esac
done
for manifest in "$deploy"/kubernetes/*.yaml; do
  if /usr/bin/python3 - "$manifest" <<'PY'
import re, sys, yaml
with open(sys.argv[1]) as f:
    job = yaml.safe_load(f)
def first(node, key):  # the value of `key` wherever it first stands in the manifest
    if isinstance(node, dict):
        if key in node:
            return node[key]
        node = list(node.values())
    for child in node if isinstance(node, list) else []:
        found = first(child, key)
        if found is not None:
            return found
    return None
assert job["kind"] == "Job" and first(job, "completionMode") == "Indexed", "not an Indexed Job"
command = " ".join(first(job, "containers")[0]["args"])
assert "--shard" in command and "JOB_COMPLETION_INDEX" in command, "no shard from the index"
shards = re.search(r"--shard [^/]*/(\d+)", command)
assert shards and int(shards[1]) == first(job, "completions"), "shards differ from completions"
caps = first(job, "capabilities")["add"]
# unshare makes the namespaces; `ip link set lo up` in one is refused without NET_ADMIN.
assert {"SYS_ADMIN", "NET_ADMIN"} <= set(caps), f"capabilities {caps}"
resources = first(job, "resources")
cpus = resources["limits"]["cpu"]
assert resources["requests"]["cpu"] == cpus, "CPU request and limit differ"
jobs = re.search(r"--jobs (\d+)", command)
assert jobs and int(jobs[1]) % int(cpus) == 0, f"--jobs is not a whole number per CPU of {cpus}"
PY
  then ok "$manifest loads as an Indexed Job"; else fail "$manifest"; fi
done
finish
