#!/usr/bin/env bash
# Usage: check_install.sh <build dir> <source dir> <scratch dir>
# Installs the build into a scratch prefix, then builds the example out of tree
# against it twice — with find_package(Kestrava) and with pkg-config — and runs
# both programs; the tool is installed beside the library and runs.
set -euo pipefail
build=$1 source=$2 scratch=$3
rm -rf "$scratch"
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
# Where the installed library is found at run time, whichever libdir it got.
libraries="$prefix/lib:$prefix/lib/x86_64-linux-gnu"
# The tool is installed beside the library and runs from there.
"$prefix/bin/kestrava-tool" --help | grep -q "^Usage: kestrava-tool <command>"

# The example runs online; here, with no login to be had (and no browser
# sign-in), its run reaches the installed library's own login refusal.
run_example() {
  local err
  err=$(cd "$scratch" && env -u KESTRAVA_USERNAME -u KESTRAVA_PASSWORD -u KESTRAVA_ACCESS_TOKEN -u CI \
    KESTRAVA_LOGIN_TIMEOUT=0 LD_LIBRARY_PATH="$libraries" "$1" 2>&1 >/dev/null) && exit 1
  grep -q "^heated_room: Kestrava workspace: not logged in. " <<<"$err"
}

cmake -S "$source/examples" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
run_example "$scratch/cmake-build/heated_room"

pcdir=$(dirname "$(find "$prefix" -name kestrava.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kestrava)
mkdir -p "$scratch/pc-build"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -o "$scratch/pc-build/heated_room" "$source/examples/heated_room.c" $flags -lm
run_example "$scratch/pc-build/heated_room"
# kestrava/tools.h is C++ on nlohmann-json: the package and the .pc file say so,
# and a consumer that includes it builds and runs with nothing else named.
cmake -S "$source/tests/package/tools_consumer" -B "$scratch/tools-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/tools-build" >/dev/null
[ "$(LD_LIBRARY_PATH="$libraries" "$scratch/tools-build/tools_consumer")" = heated-room ]
PKG_CONFIG_PATH="$pcdir" pkg-config --print-requires kestrava | grep -q "^nlohmann_json"
# shellcheck disable=SC2046
c++ -std=c++17 -Wall -Wextra -o "$scratch/pc-build/tools_consumer" \
  "$source/tests/package/tools_consumer/tools_consumer.cpp" $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kestrava)
[ "$(LD_LIBRARY_PATH="$libraries" "$scratch/pc-build/tools_consumer")" = heated-room ]

echo "installed package found by CMake and pkg-config; example built and ran against it; tools.h usable; tool installed"
