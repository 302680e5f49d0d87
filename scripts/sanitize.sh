#!/usr/bin/env bash
# Builds Korvel with sanitizers, each kind into a build directory of its own, and runs tests:
#
#   bash scripts/sanitize.sh address [ctest arguments]
#       AddressSanitizer + UndefinedBehaviorSanitizer (g++), the whole suite, in build-asan/.
#   bash scripts/sanitize.sh thread [gtest filter]
#       ThreadSanitizer, the threaded tests (walker, analyser, inductance, area probe), in
#       build-tsan/; the count of reports is printed and fails the run. Built with clang and
#       LLVM's OpenMP runtime, whose Archer tool tells ThreadSanitizer about OpenMP's barriers,
#       tasks and locks (GCC's libgomp is not instrumented: every barrier would be reported).
#       scripts/tsan.supp names only frames of that runtime itself.
#
# KORVEL_SANITIZE_JOBS sets the build and test parallelism (default 4).
set -euo pipefail
cd "$(dirname "$0")/.."
KIND=${1:?address or thread}
shift
JOBS=${KORVEL_SANITIZE_JOBS:-4}
case "$KIND" in
  address)
    cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_SANITIZE=ON \
      -DKORVEL_BUILD_TOOLS=ON -DKORVEL_BUILD_TESTS=ON >/dev/null
    cmake --build build-asan --parallel "$JOBS"
    # Leaks are reported too; a report fails the test that caused it.
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    # Names only libraries that keep their own pools until exit (see the file), never our code.
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/scripts/lsan.supp}
    ctest --test-dir build-asan --output-on-failure --parallel "$JOBS" --timeout 1200 "$@"
    ;;
  thread)
    # The tools stay on: the tests run the converter programs. Instruction-set clones are left
    # out of sanitizer builds (src/target_clones.h): their resolvers would run before TSan is up.
    CC=clang CXX=clang++ cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_TSAN=ON \
      -DKORVEL_BUILD_TOOLS=ON -DKORVEL_BUILD_TESTS=ON -DKORVEL_BUILD_BENCH=OFF >/dev/null
    cmake --build build-tsan --parallel "$JOBS" --target core_tests gerber_converter
    archer=$(clang++ -print-file-name=libarcher.so)
    [ -f "$archer" ] || archer=$(ls /usr/lib/llvm-*/lib/libarcher.so | tail -1)
    export OMP_TOOL_LIBRARIES="$archer" OMP_NUM_THREADS=${OMP_NUM_THREADS:-4}
    export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=0 second_deadlock_stack=1} ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan.supp"
    FILTER=${1:-'CapacitancePhysics*:CrosstalkAnalyzer*:ThreadableObject*:ConsoleRunner*:ConsoleJob*:CubeOverworld*:FloatingElectrodeWorker*:FloatingRandomWalk*:WalkStepBranches*:FingerProbe*:MultiFingerProbe*:AreaProbeSampleIndex*:Inductance*:EddyCurrentMap*:BinOctree*'}
    set +e
    build-tsan/tests/core_tests --gtest_filter="$FILTER" 2>&1 | tee build-tsan/tsan.log
    status=${PIPESTATUS[0]}
    set -e
    reports=$(grep -c "WARNING: ThreadSanitizer" build-tsan/tsan.log || true)
    echo "ThreadSanitizer reports: $reports; tests exit status $status (build-tsan/tsan.log)"
    [ "$reports" -eq 0 ] && [ "$status" -eq 0 ]
    ;;
  *) echo "unknown kind $KIND: address or thread" >&2; exit 2 ;;
esac
