#!/usr/bin/env bash
# Fuzzes the readers of outside data with libFuzzer (clang) for a given time:
#
#   bash scripts/fuzz.sh <harness|all> <seconds>
#
# harness: project_payload, preferences, device_profile, script, stl, gerber, dxf, svg, ipc356,
# gbrjob, drill_format, drill_rewrite, ibis, and for the writers written_names (names with any
# bytes through the netlist, table and drawing writers) and private_names (target names of the
# atomic writer) ("all" runs them in parallel). Builds into build-fuzz/, seeds from
# the program's own writers (and, for gerber and drill_format, the real boards of
# ../shared/fixtures/gerber when present), keeps the growing corpus in build-fuzz/corpus/<harness>
# and writes reproducers to build-fuzz/findings/<harness>.
# A reproducer goes into fuzz/regressions/<harness>/ once fixed; CTest replays those folders.
set -euo pipefail
cd "$(dirname "$0")/.."
HARNESS=${1:?harness name or all}  # also several names, comma-separated
SECONDS_TO_RUN=${2:?seconds}
BUILD=${KORVEL_FUZZ_BUILD_DIR:-build-fuzz}
ALL=(project_payload preferences device_profile script stl gerber dxf svg ipc356 gbrjob drill_format drill_rewrite ibis written_names private_names)
# Real boards beside the source tree (a worktree sits one level deeper).
FIXTURES=../shared/fixtures/gerber
[ -d "$FIXTURES" ] || FIXTURES=../../shared/fixtures/gerber

if [ "$HARNESS" = all ]; then RUN=("${ALL[@]}"); else IFS=, read -r -a RUN <<<"$HARNESS"; fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVEL_FUZZ=ON \
  -DKORVEL_BUILD_TESTS=OFF -DKORVEL_BUILD_BENCH=OFF -DKORVEL_BUILD_TOOLS=OFF >/dev/null
# Only the harnesses asked for: each links the whole sanitized program.
cmake --build "$BUILD" --parallel "${KORVEL_FUZZ_JOBS:-4}" --target korvel_fuzz_seeds \
  $(for h in "${RUN[@]}"; do echo "fuzz_$h"; done)
"$BUILD/fuzz/korvel_fuzz_seeds" "$BUILD/fuzz-seeds"

# Extra seed folders of a harness (libFuzzer reads folders recursively).
extra_seeds() {
  case $1 in
    gerber) [ -d "$FIXTURES" ] && echo "$FIXTURES/boards $FIXTURES/features" ;;
    drill_format) [ -d "$FIXTURES/features/drill" ] && echo "$FIXTURES/features/drill" ;;
    svg) [ -d "$FIXTURES/features" ] && echo "$FIXTURES/features" ;;
  esac
  return 0
}

run_one() {
  local h=$1
  mkdir -p "$BUILD/corpus/$h" "$BUILD/findings/$h" "fuzz/regressions/$h"
  # One thread per harness; a loader must refuse, not allocate, more than 2 GB. Fork mode with
  # the ignore flags keeps fuzzing after a finding, so one run reports all it found.
  OMP_NUM_THREADS=1 "$BUILD/fuzz/fuzz_$h" -max_total_time="$SECONDS_TO_RUN" -timeout=30 -rss_limit_mb=2048 \
    -malloc_limit_mb=2048 -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 -max_len=262144 -print_final_stats=1 -artifact_prefix="$BUILD/findings/$h/" \
    "$BUILD/corpus/$h" "$BUILD/fuzz-seeds/$h" fuzz/regressions/$h $(extra_seeds "$h") >"$BUILD/fuzz-$h.log" 2>&1 || true
  # Fork mode's last status line: executions, coverage, corpus, and ooms/timeouts/crashes.
  echo "$h: $(grep -E '^#[0-9]+: cov' "$BUILD/fuzz-$h.log" | tail -1)"
  echo "$h: findings: $(ls "$BUILD/findings/$h" | wc -l) (log: $BUILD/fuzz-$h.log)"
}

for h in "${RUN[@]}"; do run_one "$h" & done
wait
