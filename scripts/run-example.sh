#!/usr/bin/env bash
# Installs what is missing, builds korvel and runs the bundled example script in script mode.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${KORVEL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel --target korvel
"$BUILD_DIR/korvel" "$@"
