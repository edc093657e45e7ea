#!/usr/bin/env bash
# Runs fuzz targets side by side: run.sh SECONDS CORPUS TARGET...
# Each target starts from its seeds (seeds/<target>/, never written) and keeps
# what it finds in build/<CORPUS>/<target>/; a "smoke" corpus starts empty on
# every run, and each target then runs as one process. A full run gives the
# slower targets several worker processes (libFuzzer's fork mode), so that
# each reaches about 10^7 executions in a minute on a machine of 15 cores.
# The PDU codec, the multiplexer's frames and PPP cost 10 to 20 times a
# parser's execution under ASan (a string allocated for every field, a
# traced comparison for every octet): they get workers too, and stay below
# 10^7. The virtual module (a whole module built for every input) stays
# below 10^6; it runs as one process, since each fork-mode job would read its
# large corpus again.
# Prints the executions each reached; fails when any target fails.
set -uo pipefail
cd "$(dirname "$0")"
seconds=$1
corpus=$2
shift 2

# Inputs several times longer than the module's buffers (200 bytes).
declare -A max_len=([receive_window]=1024 [message_read]=800)
declare -A workers=([receive_window]=4 [message_read]=4 [revision]=2 [matcher]=2 [pdu_codec]=3 [mux_frame]=3
  [ppp_session]=2)

mkdir -p build/logs build/artifacts
[ "$corpus" = smoke ] && rm -rf build/smoke
pids=()
for t in "$@"; do
  mkdir -p "build/$corpus/$t"
  fork=()
  if [ "$corpus" != smoke ] && [ "${workers[$t]:-1}" -gt 1 ]; then
    fork=(-fork="${workers[$t]}")
  fi
  build/"$t" "${fork[@]}" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -max_len="${max_len[$t]:-4096}" -artifact_prefix="build/artifacts/$t-" \
    "build/$corpus/$t" "seeds/$t" >"build/logs/$t.log" 2>&1 &
  pids+=($!)
done

# One process reports its final statistics; fork mode a running total.
executions() {
  local log=$1 n
  n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$n" ] || n=$(sed -n 's/^#\([0-9][0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
  echo "${n:-?}"
}

failed=0
i=0
printf '%-16s %8s %14s  %s\n' target workers executions result
for t in "$@"; do
  if wait "${pids[$i]}"; then result=clean; else result="FAILED (fuzz/build/logs/$t.log)"; failed=1; fi
  n=1
  [ "$corpus" != smoke ] && n=${workers[$t]:-1}
  printf '%-16s %8s %14s  %s\n' "$t" "$n" "$(executions "build/logs/$t.log")" "$result"
  [ "$result" = clean ] || tail -n 30 "build/logs/$t.log"
  i=$((i + 1))
done
exit $failed
