#!/usr/bin/env bash
# Usage: readme_snippet.sh <README.md> <include dir> <libkestrava.so> <scratch dir>
# The README's first C example is what a new user copies: it must compile as
# C99 without a single warning under -Wall -Wextra and link against the kit.
set -euo pipefail
readme=$1 include=$2 lib=$3 scratch=$4
rm -rf "$scratch" && mkdir -p "$scratch"
awk '/^```c$/ {inside = 1; next} inside && /^```$/ {exit} inside {print}' "$readme" > "$scratch/snippet.c"
grep -q "kv_simulation_run" "$scratch/snippet.c" || { echo "no C example found in $readme"; exit 1; }
cc -std=c99 -Wall -Wextra -Werror -I"$include" -o "$scratch/snippet" "$scratch/snippet.c" \
  "$lib" -Wl,-rpath,"$(dirname "$lib")"
echo "the README's C example compiles without warnings and links"
