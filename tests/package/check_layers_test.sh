#!/usr/bin/env bash
# The layer check refuses includes that cross the layers the wrong way: a tree
# planted with one of each kind fails, naming every planted line; the same tree
# without them passes.
set -euo pipefail
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree"/{model,runtime/capi,workspace/utils,workspace/client,tool,verification}
printf '#include "model/model.h"\n#include <nlohmann/json.hpp>\n' > "$tree/model/ok.cpp"
printf '#include "runtime/simulation.h"\n#include "kestrava.h"\n' > "$tree/runtime/capi/ok.cpp"
printf '#include <httplib.h>\n#include "workspace/utils/env.h"\n' > "$tree/workspace/client/ok.cpp"
printf '#include "model/json_types.h"\n' > "$tree/verification/ok.h"
"$checker" "$tree" >/dev/null

printf '#include "runtime/simulation.h"\n' > "$tree/model/up.cpp"
printf '#include "runtime/capi/handles.h"\n' > "$tree/runtime/core.cpp"
printf '#include <httplib.h>\n' > "$tree/workspace/client/leak.h"
printf '#include "workspace/client/auth.h"\n' > "$tree/workspace/utils/up.cpp"
printf '#include "runtime/simulation.h"\n' > "$tree/tool/up.cpp"
printf '#include "model/model.h"\n' > "$tree/verification/side.cpp"
printf '#include <nlohmann/json.hpp>\n' > "$tree/workspace/utils/json.cpp"
if out=$("$checker" "$tree"); then
  echo "planted wrong-way includes were not refused"; exit 1
fi
for planted in model/up.cpp runtime/core.cpp workspace/client/leak.h workspace/utils/up.cpp \
               tool/up.cpp verification/side.cpp workspace/utils/json.cpp; do
  grep -q "^$planted:1:" <<<"$out" || { echo "not reported: $planted"; echo "$out"; exit 1; }
done
echo "check-layers refuses every planted include"
