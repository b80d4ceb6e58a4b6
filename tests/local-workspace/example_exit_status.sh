#!/usr/bin/env bash
# Usage: example_exit_status.sh <source dir> <build dir>
# The example's exit status tells whether its run passed, since that is what
# kestrava-tool and scripts read: a set point the heater can reach passes
# (exit 0); one it cannot fails the comfort rule, which the program must report
# on standard error and end with a non-zero status.
set -euo pipefail
source=$1 build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

run() {  # set point -> sets $status and $err
  printf '{"parameters": {"set_point_c": %s}, "inputs": []}\n' "$1" > "$scratch/inputs.json"
  status=0
  err=$(bash "$source/scripts/with-local-workspace" "$build" "$build/examples/heated_room" \
    --inputs "$scratch/inputs.json" --results "$scratch/results.json" 2>&1 >/dev/null) || status=$?
}

run 21
if [ "$status" -ne 0 ]; then echo "set point 21: exit $status, expected 0: $err"; exit 1; fi

run 35
if [ "$status" -eq 0 ]; then echo "set point 35: exit 0 for a run that failed its rule"; exit 1; fi
grep -q "^heated_room: the run did not pass its rules (result -1)$" <<<"$err" ||
  { echo "set point 35: no reason on standard error: $err"; exit 1; }
echo "the example's exit status follows its run's result"
