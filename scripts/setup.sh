#!/usr/bin/env bash
# Installs every Debian package Korvel builds, tests or runs with. Idempotent:
# packages already present are left alone and apt is only asked when one is missing.
set -euo pipefail

PACKAGES=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # core libraries
  zlib1g-dev libcereal-dev rapidjson-dev libomp-dev
  # sparse LU of the crosstalk circuit (KLU)
  libsuitesparse-dev
  # GUI, view and import/export libraries
  libwxgtk3.2-dev libgdal-dev libcurl4-openssl-dev
  libglew-dev libglm-dev libimgui-dev libstb-dev liblodepng-dev
  # STEP converter
  libocct-data-exchange-dev libocct-modeling-algorithms-dev
  libocct-modeling-data-dev libocct-foundation-dev
  # GUI tests: virtual X server with Mesa's software OpenGL
  xvfb xauth libgl1-mesa-dri mesa-utils libx11-dev
  # a small window manager for the GUI tests where stacking and focus matter
  openbox x11-utils
  # reference circuit simulator for netlist tests
  ngspice
  # reference XML parser for the tests of the program's own XML files (xmllint)
  libxml2-utils
  # reference Gerber renderer for the converter tests (test reference only)
  gerbv
  # libFuzzer harnesses (scripts/fuzz.sh): clang with its fuzzer and sanitizer runtimes
  clang libclang-rt-dev
  # numpy for bench/staircase_capacitance.py (method-of-moments reference for pixel conductors),
  # scipy's Bessel functions for bench/layered_capacitance.py (conductors in a dielectric stack)
  python3-numpy python3-scipy
  # profilers for the solver's hot path (perf record, callgrind)
  linux-perf valgrind
  # locale sources: the IBIS number tests also run under a decimal-comma locale (de_DE)
  locales
)


# Builds that locale once when the locale sources are present (needs root); runs after the
# packages are in, so a fresh machine gets it in the same run.
build_locale() {
  if [ -d /usr/share/i18n/locales ] && ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    $( [ "$(id -u)" -eq 0 ] || echo sudo ) localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "setup: could not build de_DE.UTF-8"
  fi
}

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  build_locale
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
build_locale
