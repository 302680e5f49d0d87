#!/usr/bin/env bash
# A load that comes and goes, to run the tests beside (a developer's aid): 2 x nproc busy
# processes (CHANGING_LOAD_FACTOR x nproc when that is set) at the priority this script has
# (run it without nice for normal priority), all stopped and started again every PERIOD seconds
# (CHANGING_LOAD_PERIOD, 10 by default), for at most SECONDS seconds. A steady load hides
# faults of tests that judge time by the machine's pace; a changing one shows them.
#
#   bash scripts/changing_load.sh [SECONDS] [-- COMMAND ...]
#
# With a command the load runs while the command runs (and ends with it, or at SECONDS), and
# the script exits with the command's status:
#
#   bash scripts/changing_load.sh 3600 -- ctest --test-dir build -L gui -j4
#
# Every busy process is ended on the way out, also on Ctrl-C or a kill of this script.
set -u

seconds=600
if [ $# -gt 0 ] && [ "$1" != "--" ]; then
    seconds=$1
    shift
fi
case "$seconds" in
'' | *[!0-9]*)
    echo "changing_load.sh: SECONDS must be a whole number, not '$seconds'" >&2
    exit 2
    ;;
esac
if [ $# -gt 0 ]; then
    if [ "$1" != "--" ]; then
        echo "usage: changing_load.sh [SECONDS] [-- COMMAND ...]" >&2
        exit 2
    fi
    shift
fi
period=${CHANGING_LOAD_PERIOD:-10}
factor=${CHANGING_LOAD_FACTOR:-2}
case "$factor" in
'' | *[!0-9]*)
    echo "changing_load.sh: CHANGING_LOAD_FACTOR must be a whole number, not '$factor'" >&2
    exit 2
    ;;
esac
count=$((factor * $(nproc)))

busy=()
command_pid=
cleanup() {
    trap - EXIT INT TERM
    # A stopped process does not act on TERM until it runs again: continue it first.
    for pid in "${busy[@]}"; do kill -CONT "$pid" 2>/dev/null; kill -TERM "$pid" 2>/dev/null; done
    for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null; done
    if [ -n "$command_pid" ] && kill -0 "$command_pid" 2>/dev/null; then
        kill -TERM "$command_pid" 2>/dev/null
        wait "$command_pid" 2>/dev/null
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

for ((i = 0; i < count; ++i)); do
    (
        trap - INT TERM
        while :; do :; done
    ) &
    busy+=($!)
done

status=0
if [ $# -gt 0 ]; then
    "$@" &
    command_pid=$!
fi

echo "changing_load.sh: $count busy processes, stopped and started every $period s, for at most $seconds s" >&2
start=$SECONDS
running=1
while [ $((SECONDS - start)) -lt "$seconds" ]; do
    # Sleep in steps of a second so that the end of the command is seen soon.
    for ((s = 0; s < period && SECONDS - start < seconds; ++s)); do
        if [ -n "$command_pid" ] && ! kill -0 "$command_pid" 2>/dev/null; then break 2; fi
        sleep 1
    done
    if [ $running -eq 1 ]; then signal=STOP; running=0; else signal=CONT; running=1; fi
    for pid in "${busy[@]}"; do kill -"$signal" "$pid" 2>/dev/null; done
done

if [ -n "$command_pid" ]; then
    if kill -0 "$command_pid" 2>/dev/null; then
        echo "changing_load.sh: the command still ran after $seconds s; it is stopped" >&2
        kill -TERM "$command_pid" 2>/dev/null
        status=124
    fi
    wait "$command_pid"
    command_status=$?
    command_pid=
    [ $status -eq 0 ] && status=$command_status
fi
exit $status
