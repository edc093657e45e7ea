#!/bin/sh
# Runs test suites many times side by side, as a loaded CI machine runs them,
# and reports the runs that failed and those that hung.
#   tests/stress/run.sh BUILD_DIR RUNS JOBS HANG_SECONDS SUITE...
# Each suite's executable runs RUNS times, JOBS at a time (all suites in
# one pool), under the build's emulator if it is a cross build. A run that
# exits non-zero is a failure; one still running after HANG_SECONDS is a
# hang (killed). The logs of failed and hung runs stay in
# BUILD_DIR/stress/. Exits 1 if any run failed or hung.
set -u

if [ $# -lt 5 ]; then
  echo "usage: $0 BUILD_DIR RUNS JOBS HANG_SECONDS SUITE..." >&2
  exit 2
fi
build=$1 runs=$2 jobs=$3 hang=$4
shift 4

cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "$build is not a configured build (no CMakeCache.txt)" >&2; exit 2; }
emulator=""
if grep -q '^CMAKE_TOOLCHAIN_FILE:' "$cache"; then
  qemu=$(sed -n 's/^ARMHF_QEMU:FILEPATH=//p' "$cache")
  [ -x "$qemu" ] || { echo "$build is a cross build but qemu-arm is missing" >&2; exit 2; }
  emulator="$qemu -L /usr/arm-linux-gnueabihf"
fi

# The suites run as ctest runs them: on virtual time, except those that
# tests/CMakeLists.txt names as meeting the wall clock, and on a strict
# board, except those it names as lenient.
cmake_list() {
  sed -n "/^set($1/,/)/p" "$(dirname "$0")/../CMakeLists.txt" | tr -d '()' | sed "s/set//; s/$1//"
}
wall_clock=$(cmake_list WALL_CLOCK_SUITES)
lenient=$(cmake_list LENIENT_SUITES)
# listed NAME WORD...: whether NAME is one of the words.
listed() {
  name=$1
  shift
  for word in "$@"; do
    [ "$word" = "$name" ] && return 0
  done
  return 1
}

out="$build/stress"
rm -rf "$out"
mkdir -p "$out"
for suite in "$@"; do
  [ -x "$build/bin/$suite" ] || { echo "no $build/bin/$suite: build it first" >&2; exit 2; }
done

# One line per run: suite, run number, clock and strictness.
for suite in "$@"; do
  i=1
  clock=virtual strict=1
  # shellcheck disable=SC2086
  listed "$suite" $wall_clock && clock=real
  # shellcheck disable=SC2086
  listed "$suite" $lenient && strict=0
  while [ "$i" -le "$runs" ]; do
    echo "$suite $i $clock $strict"
    i=$((i + 1))
  done
done > "$out/runs"

started=$(date +%s)
STRESS_BIN="$build/bin" STRESS_OUT="$out" STRESS_EMULATOR="$emulator" \
STRESS_HANG="$hang" xargs -P "$jobs" -L 1 sh -c '
  suite=$1 n=$2
  log="$STRESS_OUT/$suite.$n.log"
  HWSIM_CLOCK=$3 HWSIM_STRICT=$4 timeout --kill-after=10 "$STRESS_HANG" $STRESS_EMULATOR "$STRESS_BIN/$suite" \
    > "$log" 2>&1
  rc=$?
  case $rc in
    0) rm -f "$log"; echo "$suite pass" ;;
    124|137) echo "$suite hang"; echo "$suite run $n hung (killed after $STRESS_HANG s)" >> "$log" ;;
    *) echo "$suite fail" ;;
  esac
' sh < "$out/runs" > "$out/results"
took=$(( $(date +%s) - started ))

status=0
for suite in "$@"; do
  pass=$(grep -c "^$suite pass" "$out/results")
  fail=$(grep -c "^$suite fail" "$out/results")
  hangs=$(grep -c "^$suite hang" "$out/results")
  echo "$suite: $pass passed, $fail failed, $hangs hung of $runs runs"
  [ "$fail" -eq 0 ] && [ "$hangs" -eq 0 ] || status=1
done
echo "$build: $jobs at a time, ${took} s; logs of failed and hung runs in $out"
for log in "$out"/*.log; do
  [ -f "$log" ] || continue
  echo "--- $log"
  grep -E '^\[  FAILED  \]|Failure|hung|error' "$log" | head -20
  # A hung run's last case is the one that did not end.
  grep '^\[ RUN' "$log" | tail -1
done
exit $status
