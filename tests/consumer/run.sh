#!/usr/bin/env bash
# Installs the sim build into a fresh prefix, then builds the consumer program
# against it twice, with find_package and with pkg-config, and runs both on
# the simulated board.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: run.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

check() {
  local out
  out=$(HWSIM_ADC=0:4095 "$1")
  echo "$out"
  [ "$(grep -c '^led 1$' <<<"$out")" = 3 ] || { echo "FAIL: $1 did not light the LED 3 times"; exit 1; }
  [ "$(grep -c '^led 0$' <<<"$out")" = 3 ] || { echo "FAIL: $1 did not turn the LED off 3 times"; exit 1; }
  grep -q '^channel 0: 1023$' <<<"$out" || { echo "FAIL: $1 read the wrong value on channel 0"; exit 1; }
}

echo "== find_package"
cmake -S "$here" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-build" >/dev/null
check "$work/cmake-build/blink"

echo "== pkg-config"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/blink-pc" "$here/blink.cpp" $(pkg-config --cflags --libs pigsm-hw)
check "$work/blink-pc"
echo "consumer: 2 passed, 0 failed"
