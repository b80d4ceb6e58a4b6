#!/usr/bin/env bash
# Usage: check_exports.sh <libkestrava.so> <kestrava.h>
# Fails when the library's dynamic symbol table defines anything but the kv_*
# functions declared in the header, or one of them is missing or not at
# KESTRAVA_1, or the soname is wrong.
set -euo pipefail
lib=$1 header=$2

soname=$(readelf -d "$lib" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
if [ "$soname" != "libkestrava.so.1" ]; then
  echo "soname is '$soname', expected libkestrava.so.1"; exit 1
fi

# Defined, global or weak symbols other than the version definition itself.
exported=$(readelf --dyn-syms -W "$lib" |
  awk '$7 != "UND" && ($5 == "GLOBAL" || $5 == "WEAK") {print $8}' |
  grep -vE '^KESTRAVA_1(@@KESTRAVA_1)?$' | sort)
declared=$(grep -oE '\bkv_[a-z0-9_]+\(' "$header" | tr -d '(' | sort -u | sed 's/$/@@KESTRAVA_1/')

status=0
unexpected=$(comm -23 <(echo "$exported") <(echo "$declared"))
missing=$(comm -13 <(echo "$exported") <(echo "$declared"))
if [ -n "$unexpected" ]; then echo "exported but not declared at KESTRAVA_1:"; echo "$unexpected"; status=1; fi
if [ -n "$missing" ]; then echo "declared but not exported at KESTRAVA_1:"; echo "$missing"; status=1; fi
[ $status -eq 0 ] && echo "$(echo "$exported" | wc -l) kv_* functions exported at KESTRAVA_1"
exit $status
