#!/usr/bin/env bash
# An install puts korvel, the converter programs it starts and its resources where an installed
# korvel looks for them: the programs side by side in bin/, the resources in bin/../share/korvel.
set -u
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

out=$(cmake --install "$build" --prefix "$prefix" 2>&1) || { echo "$out"; fail "cmake --install failed"; }
[ -x "$prefix/bin/korvel" ] || fail "bin/korvel not installed"
# korvel starts its graphical mode from its own folder.
[ -x "$prefix/bin/korvel-gui" ] || fail "bin/korvel-gui not installed beside korvel"
[ -x "$prefix/bin/gerber_converter" ] || fail "bin/gerber_converter not installed beside korvel"
if [ -x "$build/step2stl" ]; then
    [ -x "$prefix/bin/step2stl" ] || fail "bin/step2stl not installed beside korvel"
fi
# What korvel reads from its resources folder; none may lie in bin/resources, which it would
# prefer.
[ -e "$prefix/bin/resources" ] && fail "bin/resources would hide share/korvel"
for f in vertex.h fragment.h rgba_fragment.h start_picture.png; do
    [ -r "$prefix/bin/../share/korvel/$f" ] || fail "share/korvel/$f missing"
done
[ -d "$prefix/share/korvel/Patterns" ] || fail "share/korvel/Patterns missing"
[ $failures -eq 0 ] && echo "install layout: all checks passed"
exit $failures
