#!/usr/bin/env bash
# The layer check on a copy of lumo_sim: it passes the tree as it is, and refuses the record
# reader including from the live run, naming the file and the header.
set -euo pipefail
src=$1
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
cp -r "$src" "$copy/lumo_sim"
check() { cmake -DSOURCE_DIR="$copy/lumo_sim" -P "$src/cmake/check_layers.cmake" 2>&1; }

check >/dev/null || { echo "FAIL: the tree as it is was refused"; check; exit 1; }

sed -i '0,/^#include "/s||#include "live/simulation.h"\n#include "|' "$copy/lumo_sim/record/run_record.cpp"
if out=$(check); then
  echo "FAIL: record/ including live/ was let through"
  exit 1
fi
grep -q 'record/run_record.cpp includes live/simulation.h: record/ may include only from' <<<"$out" ||
  { echo "FAIL: the refusal does not name the file and the header:"; echo "$out"; exit 1; }

# CLI11 belongs to the command line, not to what reads a record.
cp "$src/record/run_record.cpp" "$copy/lumo_sim/record/run_record.cpp"
sed -i '0,/^#include "/s||#include <CLI/CLI.hpp>\n#include "|' "$copy/lumo_sim/record/run_record.cpp"
if check >/dev/null; then
  echo "FAIL: record/ including CLI11 was let through"
  exit 1
fi
echo "ok"
