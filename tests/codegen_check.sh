#!/usr/bin/env bash
# Proves from the disassembly of the Pi build that the register helpers make
# exactly the accesses they name, as single instructions with no call, that
# the seam's mmio_read/mmio_write are inlined into the pin functions, and
# that the clock calls nothing but the system's time calls.
#
#   codegen_check.sh OBJDUMP OBJECT_OR_LIBRARY...
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 OBJDUMP OBJECT_OR_LIBRARY..." >&2
  exit 2
fi
objdump=$1
shift

dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
"$objdump" -d -r -C --no-show-raw-insn "$@" >"$dump"

# Prints "loads stores calls..." of one function: its memory loads and stores
# counted by instruction, and every call or jump that leaves it (direct,
# through a relocation, or through a register other than lr). Prints
# "missing" when the objects do not define the function.
profile() {
  awk -v fn="$1" '
    BEGIN { cond = "(eq|ne|cs|hs|cc|lo|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?" }
    # A symbol as a plain name: no offset, no parameter list, no blanks.
    function plain(symbol,   s) {
      s = symbol
      sub(/\+0x[0-9a-f]+$/, "", s)
      gsub(/\(anonymous namespace\)/, "{anonymous}", s)
      sub(/\(.*$/, "", s)
      gsub(/ /, "_", s)
      return s
    }
    function leaves(target) { return plain(target) != plain(current) }
    /^[0-9a-f]+ <.*>:$/ {
      current = $0
      sub(/^[0-9a-f]+ </, "", current)
      sub(/>:$/, "", current)
      inside = (plain(current) == fn)
      if (inside) found = 1
      next
    }
    /^Disassembly of section/ || /file format/ { inside = 0; next }
    !inside { next }
    # Relocation lines: "<tab><tab><tab>20: R_ARM_THM_CALL<tab>symbol".
    /^\t+[0-9a-f]+: R_ARM_/ {
      split($0, r, "\t")
      n = split(r[length(r) - 1], kind, " ")
      if (kind[n] ~ /CALL|JUMP|PC24|PLT32/) calls = calls " " plain(r[length(r)])
      next
    }
    # Instruction lines: "  1a:<tab>mnemonic<tab>operands".
    /^ *[0-9a-f]+:\t/ {
      split($0, f, "\t")
      op = f[2]
      args = f[3]
      sub(/\..*$/, "", op)  # ldr.w, b.n: the width does not matter
      if (op ~ /^(ldr|ldm|ldrex|lda|pop|vldr|vldm|vld[1-4]|vpop)/) loads++
      if (op ~ /^(str|stm|strex|stl|push|vstr|vstm|vst[1-4]|vpush)/) stores++
      if (op ~ "^blx?" cond "$") {
        if (args ~ /</) {
          t = args; sub(/^[^<]*</, "", t); sub(/>[^>]*$/, "", t)
          if (leaves(t)) calls = calls " " plain(t)
        } else {
          calls = calls " *" plain(args)
        }
      } else if (op ~ "^(b|cbz|cbnz)" cond "$" && args ~ /</) {
        t = args; sub(/^[^<]*</, "", t); sub(/>[^>]*$/, "", t)
        if (leaves(t)) calls = calls " " plain(t)
      } else if (op ~ /^bx/ && args != "lr") {
        calls = calls " *" plain(args)
      }
    }
    END {
      if (!found) { print "missing"; exit }
      printf "%d %d%s\n", loads, stores, calls
    }
  ' "$dump"
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A call named both by its instruction and by its relocation counts once.
unique_calls() {
  tr ' ' '\n' <<<"$*" | sed '/^$/d' | sort -u | tr '\n' ' '
}

# expect_accesses FUNCTION LOADS STORES: exactly these accesses and no call.
expect_accesses() {
  local fn=$1 want_loads=$2 want_stores=$3
  read -r loads stores calls <<<"$(profile "$fn")"
  if [ "$loads" = missing ]; then
    fail "$fn is not defined"
    return
  fi
  calls=$(unique_calls "${calls:-}")
  echo "$fn: $loads loads, $stores stores, calls: ${calls:-none}"
  [ "$loads" -eq "$want_loads" ] || fail "$fn makes $loads loads, expected $want_loads"
  [ "$stores" -eq "$want_stores" ] || fail "$fn makes $stores stores, expected $want_stores"
  [ -z "$calls" ] || fail "$fn calls $calls; expected no call"
}

# expect_only_calls FUNCTION ALLOWED...: every call that leaves it goes to
# one of the named functions.
expect_only_calls() {
  local fn=$1
  shift
  read -r loads _ calls <<<"$(profile "$fn")"
  if [ "$loads" = missing ]; then
    fail "$fn is not defined"
    return
  fi
  calls=$(unique_calls "${calls:-}")
  echo "$fn: calls: ${calls:-none}"
  local call allowed ok
  for call in $calls; do
    ok=0
    for allowed in "$@"; do
      [ "$call" = "$allowed" ] && ok=1
    done
    [ $ok -eq 1 ] || fail "$fn calls $call; only $* may be called"
  done
}

expect_accesses ch_peri_read 2 0
expect_accesses ch_peri_read_nb 1 0
expect_accesses ch_peri_write 0 2
expect_accesses ch_peri_write_nb 0 1
expect_accesses ch_peri_set_bits 2 2
# The register path's stores are inline; the kernel path is one call away.
expect_only_calls digitalWrite delayMicroseconds kernel_path::digitalWrite

# The seam is inlined everywhere: no object defines or calls it.
if grep -q -E 'mmio_(read|write)' "$dump"; then
  fail "mmio_read/mmio_write are left out of line:"
  grep -E 'mmio_(read|write)' "$dump" | head -5
fi

# The clock is the plain system calls, the seam's readings and sleeps inlined
# into it: nothing between the layer and the kernel.
expect_only_calls millis gettimeofday __aeabi_ldivmod
expect_only_calls delay nanosleep __errno_location
expect_only_calls delayMicroseconds nanosleep gettimeofday __errno_location fwrite exit
if grep -q -E 'board_(time_of_day|clock|sleep|usleep|spin_until|input_idle|thread_start|thread_join|wake)' "$dump"; then
  fail "the seam's clock and thread calls are left out of line:"
  grep -E 'board_(time_of_day|clock|sleep|usleep|spin_until|input_idle|thread_start|thread_join|wake)' "$dump" | head -5
fi

if [ $failures -ne 0 ]; then
  echo "codegen check: $failures failures"
  exit 1
fi
echo "codegen check: all register accesses are single instructions"
