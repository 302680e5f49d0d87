#!/usr/bin/env bash
# Installs what is missing, builds korvel and runs the bundled example in script mode:
# the example project is written by korvel_make_example into build/example-run/, then
# `korvel button_demo.txt` loads it, changes the overlay and the finger, simulates and stores
# the results there (button_demo_results.csv and .xml).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
BUILD_DIR=${KORVEL_BUILD_DIR:-build}
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD_DIR" --parallel --target korvel korvel_make_example
RUN_DIR="$BUILD_DIR/example-run"
mkdir -p "$RUN_DIR"
"$BUILD_DIR/korvel_make_example" "$RUN_DIR/button_demo.korx"
cp examples/button_demo.txt "$RUN_DIR/"
cd "$RUN_DIR"
../korvel button_demo.txt
echo
echo "Results: $(pwd)/button_demo_results.csv and $(pwd)/button_demo_results.xml"
