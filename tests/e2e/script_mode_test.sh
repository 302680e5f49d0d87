#!/usr/bin/env bash
# End-to-end test of script mode: korvel <script> on the bundled example project.
set -u
korvel=$1
make_example=$2
examples=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"   # preferences of this run only
unset KORVEL_VERBOSE                # the quiet console is checked below
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_in() { grep -qF -- "$2" "$1" || fail "$1 lacks: $2"; }

cd "$work"
"$make_example" button_demo.korx > make.out 2>&1 || { cat make.out; fail "example project not written"; exit 1; }

# 0. The example writer's options are options, never names of files to write.
"$make_example" --help > help.out 2>&1
[ $? -eq 0 ] || fail "korvel_make_example --help did not exit with 0"
expect_in help.out "usage: korvel_make_example <output.korx>"
"$make_example" --output x.korx > option.out 2>&1
[ $? -eq 2 ] || fail "korvel_make_example with an unknown option did not exit with 2"
expect_in option.out "unknown option --output"
for f in ./--help ./-h ./--output ./x.korx; do [ -e "$f" ] && fail "korvel_make_example wrote $f"; done
cp "$examples/button_demo.txt" .

# 1. The example script runs to the end.
"$korvel" button_demo.txt > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || { fail "exit status $status"; cat err.txt; }
[ "$(head -n 1 out.txt)" = "v10.2.2 2" ] || fail "first line is not the banner"
expect_in out.txt "Executing: load button_demo.korx"
expect_in out.txt "Extracting capacitance for BTN1"
expect_in out.txt "Extracting capacitance for BTN2"
expect_in out.txt "Simulation time: BTN1: "
expect_in out.txt "Extracting resistance for BTN1"
expect_in out.txt "Resistance simulation time: BTN1: "
grep -q "Extracting capacitance for GND" out.txt && fail "the disabled ground pour was simulated"
# The project stops each electrode by its walk count, as the script says, and the console
# percentage of each capacitance run climbs from 0 to 100.
for e in BTN1 BTN2; do
  n=$(awk -F', ' -v e="w/touch $e" '$1 == e {gsub(/, *$/, ""); print $NF; exit}' button_demo_results.csv)
  [ "${n:-}" = "200000" ] || fail "$e ran ${n:-no} walks, not 200000"
  tr '\r' '\n' < out.txt | awk -v e="Extracting capacitance for $e" '
    index($0, e) == 1 { on = 1; next }
    on && /^Extracting / { exit }
    on && /%/ { p = $1 + 0; if (p > 0 && p < 100) mid = 1; if (p == 100) full = 1 }
    END { exit !(mid && full) }' || fail "the percentage of $e does not climb to 100"
done
# Each electrode's run says why it stopped: here the script's walk budget.
for e in BTN1 BTN2; do
  expect_in out.txt "$e: stopped at the walk budget, 200000 walks (error "
done
[ -s err.txt ] && { fail "standard error not empty"; cat err.txt; }
for f in button_demo_results.csv button_demo_results.xml button_demo_simulated.korx; do
  [ -s "$f" ] || fail "$f not written"
done
if [ -s button_demo_results.csv ]; then
  [ "$(head -n 1 button_demo_results.csv)" = "sep=," ] || fail "CSV does not start with sep=,"
  expect_in button_demo_results.csv "Capacitance units, 1e-12, F, "
  expect_in button_demo_results.csv "Distance unit, mm, "
  # The touched rows hold changes on touch (the default profile): the file says so before them.
  note=$(grep -n "^Touched values, change on touch: each w/touch row and touched grid holds touched minus untouched" button_demo_results.csv | cut -d: -f1)
  table=$(grep -n "^Simulation results, " button_demo_results.csv | cut -d: -f1)
  [ -n "$note" ] && [ -n "$table" ] && [ "$note" -lt "$table" ] || fail "the CSV does not say before its rows that w/touch rows are changes"
  # Physics: the default device profile shows the touched value as the change on touch. The
  # finger raises the button it rests on by more than three combined standard errors, and
  # raises it more than the button 16 mm away.
  read -r u1 < <(awk -F', ' '$1 == "BTN1" {print $4; exit}' button_demo_results.csv)
  read -r d1 e1 < <(awk -F', ' '$1 == "w/touch BTN1" {print $3, $4; exit}' button_demo_results.csv)
  read -r d2 e2 < <(awk -F', ' '$1 == "w/touch BTN2" {print $3, $4; exit}' button_demo_results.csv)
  if [ -z "${d1:-}" ] || [ -z "${d2:-}" ]; then
    fail "no touch rows in the CSV"
  else
    awk -v d="$d1" -v u="$u1" -v e="$e1" 'BEGIN { exit !(d > 3 * sqrt(u*u + e*e)) }' \
      || fail "touch did not raise BTN1: change $d1 +- $e1 pF"
    awk -v a="$d1" -v ea="$e1" -v b="$d2" -v eb="$e2" 'BEGIN { exit !(a - b > 3 * sqrt(ea*ea + eb*eb)) }' \
      || fail "the finger over BTN1 changed BTN2 ($d2 pF) as much as BTN1 ($d1 pF)"
  fi
fi
# Physics: on the 200 dpi raster BTN1's trace is 3 pixels wide (|x - 12 mm| < 0.25 mm at pixel
# centres) and runs 11 mm from its end at y = 1 mm to the button's edge at 12 mm: 11*200/25.4/3
# squares of 0.5 mOhm. The trace is what the extraction measures; where it widens into the
# button the spreading adds under 2 %.
r1=$(awk -F', ' '$1 == "BTN1" {print $2; exit}' button_demo_results.csv)
awk -v r="${r1:-0}" 'BEGIN { ref = 0.0005 * (11 * 200 / 25.4) / 3; exit !(r > 0.98 * ref && r < 1.02 * ref) }' \
  || fail "BTN1 resistance ${r1:-none} ohm, expected the trace's 0.01443 ohm +- 2 %"
[ -s button_demo_results.xml ] && expect_in button_demo_results.xml '<Worksheet ss:Name="Simulation 0">'
[ -s button_demo_results.xml ] && expect_in button_demo_results.xml 'touched minus untouched capacitance and the uncertainty of that change'

# Developer lines (cache notes, solver convergence, walk statistics) stay out of a user's
# console; --verbose brings them back.
for line in "converged at i" "Loaded material size" "clear_layer_cache" "clear_model_cache" "E hit = " "PAUSEDG"; do
  grep -qF "$line" out.txt && fail "developer line in the script's output: $line"
done
"$korvel" --verbose button_demo.txt > outv.txt 2> errv.txt || fail "korvel --verbose button_demo.txt failed"
expect_in outv.txt "clear_layer_cache"
expect_in outv.txt "converged at i"

# 2. The saved project loads again in a second run.
printf 'load button_demo_simulated.korx\nstore_results again.csv 12 1 0 0\n' > reload.txt
"$korvel" reload.txt > out2.txt 2> err2.txt || { fail "reloading the saved project failed"; cat err2.txt; }
[ -s again.csv ] && expect_in again.csv "sep=;"
# The environment setting switches the developer lines on as --verbose does; "0" keeps them off.
grep -qF "Loaded material size" out2.txt && fail "developer line in the reload's output"
KORVEL_VERBOSE=1 "$korvel" reload.txt > out2v.txt 2>&1 || fail "KORVEL_VERBOSE=1 korvel reload.txt failed"
expect_in out2v.txt "Loaded material size"
KORVEL_VERBOSE=0 "$korvel" reload.txt > out2q.txt 2>&1 || fail "KORVEL_VERBOSE=0 korvel reload.txt failed"
grep -qF "Loaded material size" out2q.txt && fail "KORVEL_VERBOSE=0 printed developer lines"
# The resistance is kept with the project: the reloaded project exports the same value.
r1_again=$(awk -F'; ' '$1 == "BTN1" {gsub(",", ".", $2); print $2; exit}' again.csv)
[ -n "$r1" ] && [ "$r1" = "$r1_again" ] || fail "resistance after reload: ${r1_again:-none}, before: ${r1:-none}"

# 3. A bad line stops the script with its line number and exit status 1.
printf '# a comment\nSAVE x.korx\nstart_simulation\n' > bad.txt
"$korvel" bad.txt > out3.txt 2> err3.txt
[ $? -eq 1 ] || fail "bad script did not exit with 1"
expect_in err3.txt 'Error on line 2: Command "SAVE" not recognized.'
grep -q "Executing: start_simulation" out3.txt && fail "lines after the error ran"

# 4. A missing script prints the help text.
"$korvel" no-such-script.txt > out4.txt 2>&1
[ $? -eq 1 ] || fail "missing script did not exit with 1"
expect_in out4.txt "##################### Help for Korvel command line options #####################"
# The example the help names ships with korvel.
expect_in out4.txt '"examples/button_demo.txt"'
[ -s "$examples/button_demo.txt" ] || fail "the help names examples/button_demo.txt, which does not ship"

# 5. A damaged project is an error naming the file, never a crash.
head -c 200 button_demo.korx > damaged.korx
printf 'load damaged.korx\n' > damaged.txt
"$korvel" damaged.txt > out5.txt 2> err5.txt
status=$?
[ $status -eq 0 ] || [ $status -eq 1 ] || fail "damaged project: exit status $status"
grep -q "damaged.korx" out5.txt err5.txt || fail "damaged project: the file is not named"

# 6. Without a display the graphical mode refuses clearly and script mode still runs (above, with
#    DISPLAY unset below as well).
env -u DISPLAY -u WAYLAND_DISPLAY "$korvel" > out6.txt 2> err6.txt
status=$?
[ $status -ne 0 ] || fail "graphical mode without a display exited with 0"
expect_in err6.txt "no display to open"
env -u DISPLAY -u WAYLAND_DISPLAY "$korvel" no-such-script.txt > out7.txt 2>&1
[ $? -eq 1 ] || fail "script mode without a display did not run"
expect_in out7.txt "Help for Korvel command line options"

if [ $failures -eq 0 ]; then echo "script mode: all checks passed"; fi
exit $failures
