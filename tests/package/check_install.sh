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
# The tool is installed beside the library and runs from there.
"$prefix/bin/kestrava-tool" --help | grep -q "^Usage: kestrava-tool <command>"

cmake -S "$source/examples" -B "$scratch/cmake-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-build" >/dev/null
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/x86_64-linux-gnu" "$scratch/cmake-build/heated_room" >/dev/null

pcdir=$(dirname "$(find "$prefix" -name kestrava.pc | head -1)")
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs kestrava)
mkdir -p "$scratch/pc-build"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -o "$scratch/pc-build/heated_room" "$source/examples/heated_room.c" $flags -lm
LD_LIBRARY_PATH="$prefix/lib:$prefix/lib/x86_64-linux-gnu" "$scratch/pc-build/heated_room" >/dev/null
echo "installed package found by CMake and pkg-config; example built and ran against it; tool installed"
