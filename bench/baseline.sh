#!/bin/sh
# Builds the inductance speed bench from another commit (default: main), for the bench's
# --baseline=<program> comparison in one run:
#   bench/baseline.sh [commit]   ->  build-baseline/tree/build/bench/inductance_speed_bench
# The commit's sources are exported into build-baseline/tree with this tree's speed bench in
# place of its own (and this tree's board import helper of the tests), so that both programs run
# the same cases; the commit's library is built as it is. The bench's micro-benchmarks of functions the other commit lacks are left out there.
set -eu
commit=${1:-main}
top=$(git rev-parse --show-toplevel)
tree="$top/build-baseline/tree"
rm -rf "$tree/src" "$tree/tests" "$tree/bench"
mkdir -p "$tree"
git -C "$top" archive "$commit" | tar -x -C "$tree"
cp "$top/bench/inductance_speed_bench.cpp" "$top/bench/inductance_bench_support.h" "$top/bench/CMakeLists.txt" "$tree/bench/"
cp "$top/tests/imported_board.h" "$tree/tests/"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BASELINE_BUILD=ON -DKORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$tree/build" -j5 --target inductance_speed_bench
echo "$tree/build/bench/inductance_speed_bench"
