#!/usr/bin/env bash
# The deployment examples of docs/scaling.md stay well-formed: the shell scripts parse and the
# Kubernetes manifest loads as YAML into an Indexed Job that runs lumo_sim sweep --shard.
#   examples_test.sh DEPLOY_DIR
source "$(dirname "$0")/../support/prologue.sh"
deploy=$1
for script in "$deploy"/slurm/*.sbatch "$deploy"/parallel/*.sh; do
  if bash -n "$script"; then ok "$script parses"; else fail "$script"; fi
  grep -q -- "--shard" "$script" || fail "$script runs no shard"
done
for manifest in "$deploy"/kubernetes/*.yaml; do
  if /usr/bin/python3 - "$manifest" <<'PY'
import sys, yaml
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
PY
  then ok "$manifest loads as an Indexed Job"; else fail "$manifest"; fi
done
finish
