#!/usr/bin/env bash
# Runs the Pi build, unchanged, on an emulated Raspberry Pi 2 (QEMU's raspi2b
# under Debian's armhf kernel): gsm-console talks through the emulated PL011
# (/dev/ttyAMA0) to modem-sim on the host, and a GPIO probe compares QEMU's
# model of the chip with the simulated board's.
#
#   tests/emulated_pi/run.sh WORK_DIR SIM_BUILD_DIR
#
# WORK_DIR keeps the downloaded packages (fetched once), the cross build, the
# initramfs and the guest's output (guest.log) for a reader.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
work=$(mkdir -p "${1:?usage: run.sh WORK_DIR SIM_BUILD_DIR}" && cd "$1" && pwd)
sim_build=$(cd "${2:?usage: run.sh WORK_DIR SIM_BUILD_DIR}" && pwd)
jobs=${JOBS:-$(nproc)}
boot_limit=${EMULATED_PI_TIMEOUT:-300}

kernel_pkg=linux-image-armmp
say() { echo "emulated-pi: $*"; }
fail() { echo "emulated-pi: FAIL: $*" >&2; exit 1; }

for tool in qemu-system-arm fdtput cpio arm-linux-gnueabihf-g++ dpkg-deb; do
  command -v "$tool" >/dev/null || fail "needs $tool (see .ci/run for the packages)"
done
[ -x "$sim_build/bin/modem-sim" ] || fail "needs $sim_build/bin/modem-sim (make build)"

# ---- 1. The armhf kernel, its Pi 2 device tree and a static busybox.
packages=$work/packages
if [ ! -f "$packages/.unpacked" ]; then
  say "fetching the armhf kernel and busybox"
  rm -rf "$packages" && mkdir -p "$packages/debs"
  dpkg --print-foreign-architectures | grep -qx armhf || fail "run: dpkg --add-architecture armhf && apt-get update"
  image=$(apt-cache depends "$kernel_pkg:armhf" | awk '/Depends: linux-image-/ {print $2; exit}')
  [ -n "$image" ] || fail "no armhf kernel behind $kernel_pkg (apt-get update?)"
  (cd "$packages/debs" && apt-get download "$image" busybox-static:armhf >/dev/null 2>&1) ||
    fail "apt-get download $image busybox-static:armhf"
  for deb in "$packages"/debs/*.deb; do dpkg-deb -x "$deb" "$packages/root"; done
  touch "$packages/.unpacked"
fi
vmlinuz=$(ls "$packages"/root/boot/vmlinuz-* | head -n 1)
dtb_src=$(find "$packages/root" -name bcm2836-rpi-2-b.dtb | head -n 1)
wdt=$(find "$packages/root" -name 'bcm2835_wdt.ko*' | head -n 1)
[ -n "$vmlinuz" ] && [ -n "$dtb_src" ] && [ -n "$wdt" ] || fail "kernel package lacks vmlinuz, dtb or bcm2835_wdt.ko"

# ---- 2. The Pi build, cross-compiled and statically linked.
say "cross-building the pi build"
cmake -S "$top" -B "$work/pi" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/armhf.cmake" -DHW_BOARD=pi \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DHW_BUILD_PROBES=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/pi" -j "$jobs" --target gsm-console gpio_probe irq_probe >/dev/null

# ---- 3. The initramfs: busybox, the watchdog driver, the programs, the input.
initrd=$work/initrd
rm -rf "$initrd" && mkdir -p "$initrd"/{bin,proc,sys,dev,lib/modules}
cp "$packages/root/bin/busybox" "$initrd/bin/"
case "$wdt" in
  *.xz) xz -dc "$wdt" > "$initrd/lib/modules/bcm2835_wdt.ko" ;;
  *) cp "$wdt" "$initrd/lib/modules/bcm2835_wdt.ko" ;;
esac
cp "$work/pi/bin/gsm-console" "$work/pi/bin/gpio_probe" "$work/pi/bin/irq_probe" "$initrd/bin/"
cp "$here/init" "$initrd/init" && chmod +x "$initrd/init"
printf 'AT+CSQ\nAT+CGMR\n' > "$initrd/commands.txt"
(cd "$initrd" && find . | cpio -o -H newc 2>/dev/null | gzip -1 > "$work/initrd.gz")
cp "$dtb_src" "$work/pi.dtb"
# The mini UART carries the kernel console and the programs' output.
fdtput -t s "$work/pi.dtb" /soc/serial@7e215040 status okay

# ---- 4. modem-sim on a unix socket, the far end of the guest's /dev/ttyAMA0.
sock=$work/modem.sock
rm -f "$sock" "$work/modem-sim.log"
"$sim_build/bin/modem-sim" --unix "$sock" --log "$work/modem-received.log" \
  > "$work/modem-sim.out" 2> "$work/modem-sim.err" &
modem_pid=$!
qemu_pid=
cleanup() {
  [ -n "$qemu_pid" ] && kill "$qemu_pid" 2>/dev/null || true
  kill "$modem_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -S "$sock" ] && break; sleep 0.1; done
[ -S "$sock" ] || fail "modem-sim did not listen on $sock: $(cat "$work/modem-sim.err")"

# ---- 5. Boot, run, power off.
say "booting the emulated Pi 2 (limit ${boot_limit} s)"
start=$(date +%s)
qemu-system-arm -M raspi2b -name pi,debug-threads=on -kernel "$vmlinuz" -dtb "$work/pi.dtb" \
  -initrd "$work/initrd.gz" -append "console=ttyS1,115200 rdinit=/init iomem=relaxed" \
  -display none -monitor none -serial "unix:$sock" -serial stdio \
  < /dev/null > "$work/guest.log" 2>&1 &
qemu_pid=$!
# The three secondary CPUs spin until Linux starts them and starve the first
# on a small host: give their threads the idle class.
for _ in $(seq 50); do
  ids=$(grep -l -E '^CPU [123]/' /proc/$qemu_pid/task/*/comm 2>/dev/null | sed 's|/comm$||; s|.*/||' || true)
  [ "$(echo "$ids" | grep -c .)" -ge 3 ] && break
  sleep 0.1
done
for id in $ids; do chrt --idle -p 0 "$id" 2>/dev/null || true; done
deadline=$((start + boot_limit))
while kill -0 "$qemu_pid" 2>/dev/null; do
  [ "$(date +%s)" -lt "$deadline" ] || { kill "$qemu_pid"; fail "the guest did not power off within ${boot_limit} s (see $work/guest.log)"; }
  sleep 0.5
done
wait "$qemu_pid" || true
qemu_pid=
say "boot, run and power-off took $(( $(date +%s) - start )) s"

# ---- 6. What the guest printed.
log=$work/guest.log
expect() { grep -a -q -F -- "$1" "$log" || fail "guest output lacks: $1 (see $log)"; }
expect "GUEST: start"
for line in "Wait 5 seconds..." "AT+CGMR" "AT+CPIN?" "+CPIN: READY" "AT+CSQ" "+CSQ:" "AT+CGREG?" \
            "AT+COPS?" "The module starts..." "Please input the AT command" "GUEST: console status 0" \
            "GUEST: probe status 0" "GUEST: end"; do
  expect "$line"
done
# Both typed commands went to the module and their answers came back.
[ "$(grep -a -c -F 'AT+CSQ' "$log")" -ge 2 ] || fail "the typed AT+CSQ was not answered"
[ "$(grep -a -c -F 'AT+CGMR' "$log")" -ge 2 ] || fail "the typed AT+CGMR was not answered"
grep -a -q -F 'AT+CSQ' "$work/modem-received.log" || fail "modem-sim did not receive the typed command"

# The probe against the same probe on the simulated board. QEMU's GPIO model
# differs from the chip (and the simulated board) in one known way: its level
# register mirrors the output latch even on a pin set as input, where the
# chip shows the pin's own level (nothing drives it here: 0).
grep -a -E '^(probe|out|in|unsupported|fsel|shiftin)' "$log" | tr -d '\r' > "$work/probe-pi.txt"
HWSIM_REVISION=0000 "$sim_build/bin/gpio_probe" > "$work/probe-sim.txt"
known_differences='^(in27-after-high|in22-latch-high) '
if ! diff <(grep -v -E "$known_differences" "$work/probe-pi.txt") \
          <(grep -v -E "$known_differences" "$work/probe-sim.txt") > "$work/probe.diff"; then
  cat "$work/probe.diff"
  fail "the GPIO probe differs between QEMU and the simulated board"
fi
grep -q '^probe rev 2$' "$work/probe-pi.txt" || fail "getBoardRev() is not 2 on the emulated Pi"
say "probe differences (known, QEMU's level register mirrors the latch on inputs):"
diff "$work/probe-pi.txt" "$work/probe-sim.txt" | sed 's/^/  /' || true
# The interrupt probe against the kernel: the pin chip's base as the kernel
# lists it, the export under it, the kernel's interrupt line while the
# handler is attached, nothing exported after the detach. QEMU's GPIO model
# makes no edges, so the handler's call itself is shown on the simulated
# board only.
expect "GUEST: irq status 0"
base=$(grep -a -E '^GUEST: chip [0-9]+ pinctrl-bcm2835' "$log" | tr -d '\r' | awk '{print $3; exit}')
[ -n "$base" ] || fail "the guest's kernel lists no pinctrl-bcm2835 chip (see $log)"
grep -a -E '^irq ' "$log" | tr -d '\r' > "$work/irq-pi.txt"
for line in "irq peripheral-base 0x3f000000" "irq pin-base $base" \
            "irq exported /sys/class/gpio/gpio$((base + 12)) 1" "irq edge both" "irq watcher 1" \
            "irq watcher-after 0" "irq left none" "irq done"; do
  grep -q -x -F -- "$line" "$work/irq-pi.txt" || fail "the interrupt probe lacks: $line (see $work/irq-pi.txt)"
done
grep -q -E '^irq interrupt .*pinctrl-bcm2835 +12 .*gpiolib' "$work/irq-pi.txt" ||
  fail "no gpiolib line in the guest's /proc/interrupts while the handler was attached"
say "pin chip base $base; the kernel's interrupt line while attached:"
grep -E '^irq interrupt ' "$work/irq-pi.txt" | sed 's/^irq interrupt /  /'
echo "emulated-pi: 1 passed, 0 failed"
