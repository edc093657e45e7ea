#!/usr/bin/env bash
# Runs the Pi build, unchanged, on two emulated Raspberry Pis: QEMU's raspi2b
# under Debian's armhf kernel, and QEMU's raspi3b under Debian's arm64 kernel
# (the 32-bit programs in its compat mode; a mainline 64-bit kernel prints no
# Revision line, so the board revision comes from the device tree there).
# On each, gsm-console talks through the emulated PL011 (/dev/ttyAMA0) to
# modem-sim on the host, a GPIO probe compares QEMU's model of the chip with
# the simulated board's, and an interrupt probe attaches a handler through
# the kernel's own sysfs GPIO.
#
#   tests/emulated_pi/run.sh WORK_DIR SIM_BUILD_DIR
#
# WORK_DIR keeps the downloaded packages (fetched once), the cross build, the
# initramfs and the guests' output (guest.log for the Pi 2, guest-pi3.log for
# the Pi 3) for a reader.
# With QEMU 10, qemu10.sh beside this adds a Pi 4 and the layer's I2C and
# SPI on QEMU's models and the layer's kernel path (guest-pi4.log,
# guest-pi2-buses.log, guest-pi3-buses.log).
#
# EMULATED_PI_GUESTS picks the guests to boot (any of pi2 pi3 pi4 pi2-buses pi3-buses;
# all by default), so that several runs, each with a WORK_DIR of its own,
# boot them side by side. EMULATED_PI_PACKAGES is where the downloaded
# packages stay (WORK_DIR by default): runs that share it fetch them once.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mkdir -p "${1:?usage: run.sh WORK_DIR SIM_BUILD_DIR}" && cd "$1" && pwd)
sim_build=$(cd "${2:?usage: run.sh WORK_DIR SIM_BUILD_DIR}" && pwd)
jobs=${JOBS:-$(nproc)}
boot_limit=${EMULATED_PI_TIMEOUT:-300}

say() { echo "emulated-pi: $*"; }
fail() { echo "emulated-pi: FAIL: $*" >&2; exit 1; }

guests=" ${EMULATED_PI_GUESTS:-pi2 pi3 pi4 pi2-buses pi3-buses} "
for guest in $guests; do
  case $guest in pi2|pi3|pi4|pi2-buses|pi3-buses) ;; *) fail "no guest $guest (pi2, pi3, pi4, pi2-buses, pi3-buses)" ;; esac
done
wants() { [[ $guests == *" $1 "* ]]; }
downloads=$(mkdir -p "${EMULATED_PI_PACKAGES:-$work}" && cd "${EMULATED_PI_PACKAGES:-$work}" && pwd)
# Held while packages are fetched, so that a run beside this one waits and
# then finds them.
exec {fetch_lock}> "$downloads/.fetch.lock"

for tool in qemu-system-arm qemu-system-aarch64 fdtput cpio arm-linux-gnueabihf-g++ dpkg-deb; do
  command -v "$tool" >/dev/null || fail "needs $tool (see .ci/run for the packages)"
done
[ -x "$sim_build/bin/modem-sim" ] || fail "needs $sim_build/bin/modem-sim (make build)"

# ---- 1. The kernels with their device trees, and a static armhf busybox.
# The armhf packages come through the system's apt (armhf is one of its
# architectures); the arm64 kernel through a private apt state of arm64 lists
# in WORK_DIR, which leaves the system's architectures alone.
flock "$fetch_lock"
packages=$downloads/packages
if [ ! -f "$packages/.unpacked" ]; then
  say "fetching the armhf kernel and busybox"
  rm -rf "$packages" && mkdir -p "$packages/debs"
  dpkg --print-foreign-architectures | grep -qx armhf || fail "run: dpkg --add-architecture armhf && apt-get update"
  image=$(apt-cache depends linux-image-armmp:armhf | awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$image" ] || fail "no armhf kernel behind linux-image-armmp (apt-get update?)"
  (cd "$packages/debs" && apt-get download "$image" busybox-static:armhf >/dev/null 2>&1) ||
    fail "apt-get download $image busybox-static:armhf"
  for deb in "$packages"/debs/*.deb; do dpkg-deb -x "$deb" "$packages/root"; done
  touch "$packages/.unpacked"
fi
packages64=$downloads/packages-arm64
if [ ! -f "$packages64/.unpacked" ]; then
  say "fetching the arm64 kernel"
  rm -rf "$packages64" && mkdir -p "$packages64"/{debs,apt/lists/partial,apt/cache/archives/partial}
  touch "$packages64/apt/status"
  apt64=(-o "Dir::State::Lists=$packages64/apt/lists" -o "Dir::Cache=$packages64/apt/cache"
         -o "Dir::State::status=$packages64/apt/status" -o APT::Architecture=arm64 -o APT::Architectures::=arm64)
  apt-get "${apt64[@]}" update >/dev/null 2>&1 || fail "apt-get update of the arm64 lists (in $packages64/apt)"
  image=$(apt-cache "${apt64[@]}" depends linux-image-arm64 | awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$image" ] || fail "no arm64 kernel behind linux-image-arm64"
  (cd "$packages64/debs" && apt-get "${apt64[@]}" download "$image" >/dev/null 2>&1) ||
    fail "apt-get download $image (arm64)"
  for deb in "$packages64"/debs/*.deb; do dpkg-deb -x "$deb" "$packages64/root"; done
  touch "$packages64/.unpacked"
fi
flock -u "$fetch_lock"

# Prints the one file under $1 named $2, or fails.
find_one() {
  local found
  found=$(find "$1" -name "$2" | head -n 1)
  [ -n "$found" ] || fail "no $2 under $1"
  echo "$found"
}

# ---- 2. The Pi build, cross-compiled and statically linked.
say "cross-building the pi build"
cmake -S "$top" -B "$work/pi" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/armhf.cmake" -DHW_BOARD=pi \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DHW_BUILD_PROBES=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/pi" -j "$jobs" --target gsm-console gpio_probe irq_probe >/dev/null

# ---- 3. The initramfs, one for both guests: busybox, the watchdog driver of
# each kernel (by `uname -m`), the programs, the input.
initrd=$work/initrd
rm -rf "$initrd" && mkdir -p "$initrd"/{bin,proc,sys,dev,lib/modules/armv7l,lib/modules/aarch64}
cp "$packages/root/bin/busybox" "$initrd/bin/"
unpack_module() {
  case "$1" in
    *.xz) xz -dc "$1" > "$2" ;;
    *) cp "$1" "$2" ;;
  esac
}
unpack_module "$(find_one "$packages/root" 'bcm2835_wdt.ko*')" "$initrd/lib/modules/armv7l/bcm2835_wdt.ko"
unpack_module "$(find_one "$packages64/root" 'bcm2835_wdt.ko*')" "$initrd/lib/modules/aarch64/bcm2835_wdt.ko"
cp "$work/pi/bin/gsm-console" "$work/pi/bin/gpio_probe" "$work/pi/bin/irq_probe" "$initrd/bin/"
cp "$here/init" "$initrd/init" && chmod +x "$initrd/init"
cp "$here/edges.sh" "$initrd/edges.sh"
printf 'AT+CSQ\nAT+CGMR\n' > "$initrd/commands.txt"
. "$here/ppp.sh" && ppp_prepare "$initrd"
(cd "$initrd" && find . | cpio -o -H newc 2>/dev/null | gzip -1 > "$work/initrd.gz")

# The device trees. The mini UART carries the kernel console and the
# programs' output. On the Pi 3 the PL011 belongs to Bluetooth (the kernel
# gives no /dev/ttyAMA0 then): without its bluetooth node, as
# dtoverlay=disable-bt leaves it. The Pi 3's firmware puts the board's
# revision code into /system/linux,revision; QEMU does not, so it is put
# there as the firmware would (a02082: a Pi 3 B).
cp "$(find_one "$packages/root" bcm2836-rpi-2-b.dtb)" "$work/pi2.dtb"
fdtput -t s "$work/pi2.dtb" /soc/serial@7e215040 status okay
cp "$(find_one "$packages64/root" bcm2837-rpi-3-b.dtb)" "$work/pi3.dtb"
fdtput -t s "$work/pi3.dtb" /soc/serial@7e215040 status okay
fdtput -r "$work/pi3.dtb" /soc/serial@7e201000/bluetooth
fdtput -c "$work/pi3.dtb" /system
fdtput -t x "$work/pi3.dtb" /system linux,revision a02082

# ---- 4. modem-sim on a unix socket, the far end of each guest's
# /dev/ttyAMA0 in turn.
sock=$work/modem.sock
rm -f "$sock" "$work/modem-sim.log"
"$sim_build/bin/modem-sim" --unix "$sock" --log "$work/modem-received.log" \
  > "$work/modem-sim.out" 2> "$work/modem-sim.err" &
modem_pid=$!
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  [ -n "$ppp_server_pid" ] && kill "$ppp_server_pid" 2>/dev/null || true
  kill "$modem_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || fail "modem-sim did not listen on $sock: $(cat "$work/modem-sim.err")"

# ---- Waits for the guest QEMU (qemu_pid) to power off within the limit:
# wait_for_power_off NAME LOG START
wait_for_power_off() {
  local name=$1 log=$2 start=$3 ids deadline
  # The three secondary CPUs spin until Linux starts them and starve the
  # first on a small host: give their threads the idle class.
  for _ in $(seq 50); do
    ids=$(grep -l -E '^CPU [123]/' /proc/$qemu_pid/task/*/comm 2>/dev/null | sed 's|/comm$||; s|.*/||' || true)
    [ "$(echo "$ids" | grep -c .)" -ge 3 ] && break
    sleep 0.1
  done
  for id in $ids; do chrt --idle -p 0 "$id" 2>/dev/null || true; done
  deadline=$((start + boot_limit))
  while kill -0 "$qemu_pid" 2>/dev/null; do
    [ "$(date +%s)" -lt "$deadline" ] || { kill "$qemu_pid"; fail "the $name did not power off within ${boot_limit} s (see $log)"; }
    sleep 0.5
  done
  wait "$qemu_pid" || true
  qemu_pid=
  say "$name: boot, run and power-off took $(( $(date +%s) - start )) s"
}

# ---- The kernel's command line beyond the guest's own: kernel_args QEMU
# The armhf kernel, freeing a loaded module's init memory, resets the
# module's read-only mappings with a TLB flush page by page over hundreds of
# megabytes. Under QEMU each of those flushes waits for all four emulated
# cores; while the others spin in stop_machine (the next module's load) on a
# host with fewer free cores than the guest has (CI on two), the flush runs
# for minutes: RCU stalls, and the boot's limit passed (five boots in six
# on two cores). rodata=off leaves the read-only mappings, and so that
# flush, out.
# The arm64 kernel flushes a large span at once and needs nothing.
kernel_args() {
  [ "$1" = qemu-system-arm ] && echo " rodata=off" || true
}

# ---- 5. Boot, run, power off: boot NAME LOG QEMU MACHINE KERNEL DTB
boot() {
  local name=$1 log=$2 qemu=$3 machine=$4 kernel=$5 dtb=$6 start
  say "booting the emulated $name (limit ${boot_limit} s)"
  start=$(date +%s)
  "$qemu" -M "$machine" -name pi,debug-threads=on -kernel "$kernel" -dtb "$dtb" \
    -initrd "$work/initrd.gz" -append "console=ttyS1,115200 rdinit=/init iomem=relaxed$(kernel_args "$qemu")" \
    -display none -monitor none -serial "unix:$sock" -serial stdio \
    < /dev/null > "$log" 2>&1 &
  qemu_pid=$!
  wait_for_power_off "$name" "$log" "$start"
}

# ---- 6. What a guest printed: check NAME LOG REV REVISION_LINES SIM_REVISION
# (the board revision the layer must find, the Revision lines of the guest's
# cpuinfo, the simulated board's code for the probe to compare with).
check() {
  local name=$1 log=$2 rev=$3 revision_lines=$4 sim_revision=$5 tag base line
  tag=$(basename "$log" .log)
  expect() { grep -a -q -F -- "$1" "$log" || fail "$name: output lacks: $1 (see $log)"; }
  expect "GUEST: start"
  for line in "Wait 5 seconds..." "AT+CGMR" "AT+CPIN?" "+CPIN: READY" "AT+CSQ" "+CSQ:" "AT+CGREG?" \
              "AT+COPS?" "The module starts..." "Please input the AT command" "GUEST: console status 0" \
              "GUEST: probe status 0" "GUEST: cpuinfo revision lines $revision_lines" "GUEST: end"; do
    expect "$line"
  done
  # Both typed commands went to the module and their answers came back.
  [ "$(grep -a -c -F 'AT+CSQ' "$log")" -ge 2 ] || fail "$name: the typed AT+CSQ was not answered"
  [ "$(grep -a -c -F 'AT+CGMR' "$log")" -ge 2 ] || fail "$name: the typed AT+CGMR was not answered"

  # The probe against the same probe on the simulated board of the same
  # revision. QEMU's GPIO model differs from the chip (and the simulated
  # board) in one known way: its level register mirrors the output latch
  # even on a pin set as input, where the chip shows the pin's own level
  # (nothing drives it here: 0).
  grep -a -E '^(probe|out|in|unsupported|fsel|shiftin)' "$log" | tr -d '\r' > "$work/probe-$tag.txt"
  HWSIM_REVISION=$sim_revision "$sim_build/bin/gpio_probe" > "$work/probe-sim-$tag.txt"
  local known_differences='^(in27-after-high|in22-latch-high) '
  if ! diff <(grep -v -E "$known_differences" "$work/probe-$tag.txt") \
            <(grep -v -E "$known_differences" "$work/probe-sim-$tag.txt") > "$work/probe-$tag.diff"; then
    cat "$work/probe-$tag.diff"
    fail "$name: the GPIO probe differs between QEMU and the simulated board"
  fi
  grep -q "^probe rev $rev\$" "$work/probe-$tag.txt" || fail "$name: getBoardRev() is not $rev"
  say "$name: probe differences (known, QEMU's level register mirrors the latch on inputs):"
  diff "$work/probe-$tag.txt" "$work/probe-sim-$tag.txt" | sed 's/^/  /' || true

  # The interrupt probe against the kernel: the pin chip's base as the
  # kernel lists it, the export under it, the kernel's interrupt line while
  # the handler is attached, nothing exported after the detach. QEMU's GPIO
  # model makes no edges, so the handler's call itself is shown on the
  # simulated board only.
  expect "GUEST: irq status 0"
  base=$(grep -a -E '^GUEST: chip [0-9]+ pinctrl-bcm2835' "$log" | tr -d '\r' | awk '{print $3; exit}')
  [ -n "$base" ] || fail "$name: the kernel lists no pinctrl-bcm2835 chip (see $log)"
  grep -a -E '^irq ' "$log" | tr -d '\r' > "$work/irq-$tag.txt"
  for line in "irq peripheral-base 0x3f000000" "irq pin-base $base" \
              "irq exported /sys/class/gpio/gpio$((base + 12)) 1" "irq edge both" "irq watcher 1" \
              "irq watcher-after 0" "irq left none" "irq done"; do
    grep -q -x -F -- "$line" "$work/irq-$tag.txt" || fail "$name: the interrupt probe lacks: $line (see $work/irq-$tag.txt)"
  done
  grep -q -E '^irq interrupt .*pinctrl-bcm2835 +12 .*gpiolib' "$work/irq-$tag.txt" ||
    fail "$name: no gpiolib line of GPIO 12 in /proc/interrupts while the handler was attached"
  say "$name: pin chip base $base; the kernel's interrupt line while attached:"
  grep -E '^irq interrupt ' "$work/irq-$tag.txt" | sed 's/^irq interrupt /  /'
}

# ---- The edges of a run (edges.sh in the guest): options answered or
# refused before anything is touched, --device on the real PL011, and a
# second console refused while the first holds the port, naming the first.
check_edges() {
  local name=$1 log=$2 first
  for line in "GUEST: edges help status 0" "GUEST: edges help usage" "GUEST: edges bad option status 2" \
              "GUEST: edges device status 0" "GUEST: edges second status 255" \
              "GUEST: edges second printed 0 bytes" "GUEST: edges first status 0" \
              "GUEST: edges first answered" "GUEST: edges end"; do
    grep -a -q -F -- "$line" "$log" || fail "$name: output lacks: $line (see $log)"
  done
  first=$(grep -a -E '^GUEST: edges first pid [0-9]+' "$log" | tr -d '\r' | awk '{print $5; exit}')
  [ -n "$first" ] || fail "$name: the first console's pid is not in $log"
  grep -a -q -F -- "GUEST: edges second said /dev/ttyAMA0 is in use by process $first (gsm-console)" "$log" ||
    fail "$name: the second console did not name the first, process $first (see $log)"
  say "$name: a second console was refused: /dev/ttyAMA0 is in use by process $first (gsm-console)"
}

passed=0
if wants pi2; then
  boot "Pi 2" "$work/guest.log" qemu-system-arm raspi2b "$(ls "$packages"/root/boot/vmlinuz-* | head -n 1)" "$work/pi2.dtb"
  # Revision 0000 on the armhf kernel's Revision line: board revision 2.
  check "Pi 2" "$work/guest.log" 2 1 0000
  check_edges "Pi 2" "$work/guest.log"
  ppp_check "$work/guest.log"
  passed=$((passed + 1))
fi
if wants pi3; then
  boot "Pi 3" "$work/guest-pi3.log" qemu-system-aarch64 raspi3b "$(ls "$packages64"/root/boot/vmlinuz-* | head -n 1)" "$work/pi3.dtb"
  # No Revision line on the arm64 kernel: a02082 from the device tree, revision 1.
  check "Pi 3" "$work/guest-pi3.log" 1 0 a02082
  passed=$((passed + 1))
fi
if wants pi2 || wants pi3; then
  grep -a -q -F 'AT+CSQ' "$work/modem-received.log" || fail "modem-sim did not receive the typed command"
fi
source "$here/qemu10.sh"
echo "emulated-pi: $((passed + extra_passed)) passed, 0 failed"
