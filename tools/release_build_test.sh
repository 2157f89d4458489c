#!/usr/bin/env bash
# A Release build configures without turning warnings into errors, and the sources in which g++ 12 at -O3 reports
# false overlaps and overflows inside the standard library compile there; the project's own build keeps -Werror.
# Usage: release_build_test.sh SOURCE_DIR DEV_BUILD_DIR
set -euo pipefail
source_dir=$1
dev_build=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/pos-release-XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S "$source_dir" -B "$work" -DCMAKE_BUILD_TYPE=Release -DPOS_BUILD_UI=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
if grep -q -- -Werror "$work/core/CMakeFiles/pos_core.dir/flags.make"; then
  echo "a Release build must not treat warnings as errors"; exit 1
fi
grep -q -- -Werror "$dev_build/core/CMakeFiles/pos_core.dir/flags.make" ||
  { echo "the development build must treat warnings as errors"; exit 1; }

make -C "$work/core" src/escpos.cpp.o >"$work/build.log" 2>&1 &&
  make -C "$work/ui" embed_assets.cpp.o >>"$work/build.log" 2>&1 &&
  make -C "$work/src" main.cpp.o >>"$work/build.log" 2>&1 ||
  { cat "$work/build.log"; exit 1; }
echo "Release build configures and compiles"
