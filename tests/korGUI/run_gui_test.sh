#!/usr/bin/env bash
# Runs one GUI test program under a virtual X server with software OpenGL, X11 GTK and a
# private HOME and data folder. Listing the tests needs no display. Tests whose name holds
# "UnderWindowManager" (stacking and focus of windows) get a window manager, openbox, on that
# server first, as a desktop has one.
wm=0
for arg in "$@"; do
  case "$arg" in
    --gtest_list_tests) exec "$@" ;;
    --gtest_filter=*UnderWindowManager*) wm=1 ;;
  esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
export HOME="$work/home" XDG_DATA_HOME="$work/data" LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11
export NO_AT_BRIDGE=1
if [ "$wm" = 0 ]; then
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
fi
if ! command -v openbox > /dev/null || ! command -v xprop > /dev/null; then
  # The test sees this and skips with a message.
  export KORVEL_TEST_NO_WINDOW_MANAGER="openbox or xprop missing (run scripts/setup.sh)"
  exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
fi
cat > "$work/with_wm.sh" <<'INNER'
#!/usr/bin/env bash
openbox --sm-disable > /dev/null 2>&1 &
wm_pid=$!
# The window manager announces itself on the root window once it manages windows; on a busy
# machine that may take long, and a window the test shows before would be taken over under its
# clicks. Waited for as long as the manager runs (CTest's time-out bounds the wait).
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; do
  kill -0 "$wm_pid" 2>/dev/null || break
  sleep 0.1
done
"$@"
status=$?
kill "$wm_pid" 2>/dev/null
wait "$wm_pid" 2>/dev/null
exit $status
INNER
exec xvfb-run -a -s "-screen 0 1600x1200x24" bash "$work/with_wm.sh" "$@"
