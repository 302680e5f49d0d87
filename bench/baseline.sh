#!/bin/sh
# Builds a bench (default: the inductance speed bench) from another commit (default: main), for
# a comparison in one run (the speed bench's --baseline=<program>):
#   bench/baseline.sh [commit] [bench]   ->  build-baseline/tree/build/bench/<bench>
# The commit's sources are exported into build-baseline/tree with this tree's bench and the test
# headers it reads in place of their own, so that both programs run the same cases; the commit's
# library is built as it is. The bench's micro-benchmarks of functions the other commit lacks are
# left out there.
set -eu
commit=${1:-main}
bench=${2:-inductance_speed_bench}
top=$(git rev-parse --show-toplevel)
tree="$top/build-baseline/tree"
rm -rf "$tree/src" "$tree/tests" "$tree/bench"
mkdir -p "$tree"
git -C "$top" archive "$commit" | tar -x -C "$tree"
cp "$top/bench/$bench.cpp" "$top/bench/inductance_bench_support.h" "$top/bench/CMakeLists.txt" "$tree/bench/"
cp "$top/tests/imported_board.h" "$tree/tests/"
cmake -S "$tree" -B "$tree/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVEL_BASELINE_BUILD=ON -DKORVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$tree/build" -j4 --target "$bench"
echo "$tree/build/bench/$bench"
