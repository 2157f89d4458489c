#!/usr/bin/env bash
# The dispatcher's fuzz test for longer than the few seconds CI gives it: fuzz.sh [SECONDS] [SEED]. Its two parts,
# the calls in process and then the lines through pos-harness, each run for SECONDS. Without a seed each run takes a
# new one and prints it, so a failure can be run again with the same calls.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
seconds=${1:-600}
seed=${2:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-4}" --target pos_app_tests pos-harness >/dev/null
echo "fuzzing the dispatcher for ${seconds} s in process, then ${seconds} s through pos-harness, with POS_FUZZ_SEED=${seed}"
POS_FUZZ_SECONDS=$seconds POS_FUZZ_SEED=$seed "$BUILD_DIR/src/pos_app_tests" --gtest_filter='DispatcherFuzz.*'
