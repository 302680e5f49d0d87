#!/usr/bin/env bash
# Installs what is missing, builds Korvel with its tests and runs them all.
# Extra arguments go to the CMake configure step (e.g. -DKORVEL_SANITIZE=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${KORVEL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$BUILD_DIR" --parallel
ctest --test-dir "$BUILD_DIR" --output-on-failure --parallel "$(nproc)"
