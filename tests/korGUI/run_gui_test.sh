#!/usr/bin/env bash
# Runs one GUI test program under a virtual X server with software OpenGL, X11 GTK and a
# private HOME and data folder. Listing the tests needs no display.
for arg in "$@"; do
  case "$arg" in --gtest_list_tests) exec "$@" ;; esac
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/data"
export HOME="$work/home" XDG_DATA_HOME="$work/data" LIBGL_ALWAYS_SOFTWARE=1 GDK_BACKEND=x11
export NO_AT_BRIDGE=1
exec xvfb-run -a -s "-screen 0 1600x1200x24" "$@"
