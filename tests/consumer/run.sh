#!/usr/bin/env bash
# Builds the consumer program against pigsm every way a project takes it and
# runs it on the simulated board: the installed package (find_package and
# pkg-config), then pigsm's sources as a subproject (add_subdirectory and
# FetchContent), where pigsm's own tests, benchmarks and examples must stay
# out of the consumer's build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:?usage: run.sh BUILD_DIR}
jobs=${JOBS:-6}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0

check_blink() {
  local out
  out=$(HWSIM_ADC=0:4095 "$1")
  echo "$out"
  [ "$(grep -c '^led 1$' <<<"$out")" = 3 ] || { echo "FAIL: $1 did not light the LED 3 times"; exit 1; }
  [ "$(grep -c '^led 0$' <<<"$out")" = 3 ] || { echo "FAIL: $1 did not turn the LED off 3 times"; exit 1; }
  grep -q '^channel 0: 1023$' <<<"$out" || { echo "FAIL: $1 read the wrong value on channel 0"; exit 1; }
}

check_thermometer() {
  "$1" || { echo "FAIL: $1"; exit 1; }
}

# One CMake build of the consumer; the rest of the arguments go to cmake.
cmake_way() {
  local name=$1
  shift
  echo "== $name"
  cmake -S "$here" -B "$work/$name" "$@" >/dev/null
  cmake --build "$work/$name" -j "$jobs" >/dev/null
  check_blink "$work/$name/blink"
  (cd "$work/$name" && ctest --output-on-failure) | grep -E '^(ok|FAILED)|tests passed|failed out of'
  passed=$((passed + 1))
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake_way find_package -DCMAKE_PREFIX_PATH="$work/prefix"

echo "== pkg-config"
export PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/blink-pc" "$here/blink.cpp" $(pkg-config --cflags --libs pigsm-hw)
check_blink "$work/blink-pc"
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/thermometer-pc" "$here/thermometer_test.cpp" "$here/thermometer.cpp" \
  $(pkg-config --cflags --libs pigsm-hw)
check_thermometer "$work/thermometer-pc"
passed=$((passed + 1))

for way in add_subdirectory fetchcontent; do
  cmake_way "$way" -DPIGSM_VIA="$way" -DPIGSM_SOURCE_DIR="$source_dir"
  # Only the consumer's own test, and none of pigsm's programs but its own.
  count=$(cd "$work/$way" && ctest -N | sed -n 's/^Total Tests: //p')
  [ "$count" = 1 ] || { echo "FAIL: $way: $count tests in the consumer's build, not 1"; exit 1; }
  for target in i2c_test i2c_bench send-sms; do
    if cmake --build "$work/$way" --target help | grep -qx "\.\.\. $target"; then
      echo "FAIL: $way: pigsm's $target is built in the consumer's build"
      exit 1
    fi
  done
done
echo "consumer: $passed passed, 0 failed"
