# The parts of the emulated-Pi check that need QEMU 10 (bookworm-backports):
# a Pi 4 guest (raspi4b, Debian's arm64 kernel with its bcm2711-rpi-4-b.dtb)
# running the console, the GPIO, interrupt and pull-register probes, and the
# layer's I2C and SPI against QEMU's bcm2835-i2c and bcm2835-spi models with
# a tmp105, an at24c EEPROM and a w25q32 flash on them, on the Pi 4, a Pi 2
# (raspi2b) and a Pi 3 (raspi3b); on each of those, after the register
# checks, the kernel path through Linux's own drivers (kernel_path.sh).
# Sourced by run.sh after its own guests, with its variables and functions;
# it adds its guests to extra_passed. With an older QEMU it says so and adds
# nothing.
extra_passed=0
qemu_version=$(qemu-system-aarch64 --version | head -n 1)
qemu_major=$(echo "$qemu_version" | sed -n 's/.*version \([0-9][0-9]*\)\..*/\1/p')
qemu_machines=$(qemu-system-aarch64 -M help)
if [ "${qemu_major:-0}" -lt 10 ] || ! grep -q '^raspi4b ' <<< "$qemu_machines"; then
  say "skipped: the Pi 4 guest and the I2C and SPI checks on QEMU's models need QEMU 10 with raspi4b" \
      "(apt-get install -t bookworm-backports qemu-system-arm); this is $qemu_version"
  return 0
fi

# ---- The extra probes, in an initrd of their own beside the first one.
cmake --build "$work/pi" -j "$jobs" --target bus_probe pull_regs_probe >/dev/null
initrd_buses=$work/initrd-buses
rm -rf "$initrd_buses" && cp -a "$initrd" "$initrd_buses"
cp "$work/pi/bin/bus_probe" "$work/pi/bin/pull_regs_probe" "$initrd_buses/bin/"
cp "$here/init-buses" "$initrd_buses/init-buses" && chmod +x "$initrd_buses/init-buses"
source "$here/kernel_path.sh"
kernel_path_prepare "$initrd_buses"
(cd "$initrd_buses" && find . | cpio -o -H newc 2>/dev/null | gzip -1 > "$work/initrd-buses.gz")

# The flash's first bytes, which the SPI probe reads back.
flash=$work/flash.img
rm -f "$flash" && printf 'PIGS' > "$flash" && truncate -s 4M "$flash"
flash_start="50 49 47 53"
# 25.5 degrees: 0x1980 in the tmp105's temperature register.
tmp105_millidegrees=25500
tmp105_bytes="19 80"

# The Pi 4's device tree, as the firmware and config.txt would leave it for
# this machine: no Bluetooth on the PL011 (dtoverlay=disable-bt), none of
# the HDMI-area nodes that QEMU does not map (the kernel aborts on them), the
# board's revision code (b03115: a Pi 4 B), the mini UART on.
cp "$(find_one "$packages64/root" bcm2711-rpi-4-b.dtb)" "$work/pi4.dtb"
for node in /soc/serial@7e201000/bluetooth /soc/interrupt-controller@7ef00100 /soc/i2c@7ef04500 \
            /soc/i2c@7ef09500 /soc/clock@7ef00000; do
  fdtput -r "$work/pi4.dtb" "$node"
done
fdtput -t s "$work/pi4.dtb" /soc/serial@7e215040 status okay
fdtput -c "$work/pi4.dtb" /system
fdtput -t x "$work/pi4.dtb" /system linux,revision b03115
# BSC1 and SPI0 on, with spidev: their drivers are modules, loaded only once
# the register checks are done, so those have the controllers to themselves.
kernel_path_dtb "$work/pi4.dtb"
cp "$work/pi2.dtb" "$work/pi2-buses.dtb"
kernel_path_dtb "$work/pi2-buses.dtb"
cp "$work/pi3.dtb" "$work/pi3-buses.dtb"
kernel_path_dtb "$work/pi3-buses.dtb"

bus_devices=(-device tmp105,id=t,bus=i2c-bus.1,address=0x48
             -device at24c-eeprom,bus=i2c-bus.1,address=0x50,rom-size=256
             -drive "if=none,id=f,file=$flash,format=raw" -device w25q32,bus=spi,drive=f)

# Boot, run, power off, with the bus devices, the tmp105's temperature set
# through the monitor before the machine runs:
# boot_buses NAME LOG QEMU MACHINE KERNEL DTB APPEND
boot_buses() {
  local name=$1 log=$2 qemu=$3 machine=$4 kernel=$5 dtb=$6 append=$7 start
  say "booting the emulated $name with devices on its buses (limit ${boot_limit} s)"
  start=$(date +%s)
  rm -f "$work/monitor.in" "$work/monitor.out"
  mkfifo "$work/monitor.in" "$work/monitor.out"
  "$qemu" -M "$machine" -name pi,debug-threads=on -kernel "$kernel" -dtb "$dtb" \
    -initrd "$work/initrd-buses.gz" -append "$append$(kernel_args "$qemu")" "${bus_devices[@]}" \
    -display none -S -chardev "pipe,id=mon,path=$work/monitor" -mon chardev=mon,mode=readline \
    -serial "unix:$sock" -serial stdio < /dev/null > "$log" 2>&1 &
  qemu_pid=$!
  cat "$work/monitor.out" > "$work/monitor-$machine.log" &
  printf 'qom-set /machine/peripheral/t temperature %s\ncont\n' "$tmp105_millidegrees" > "$work/monitor.in"
  wait_for_power_off "$name" "$log" "$start"
}

# The I2C and SPI lines of the bus probe: check_buses NAME LOG
check_buses() {
  local name=$1 log=$2 line
  grep -a -E '^(i2c|spi|bus)' "$log" | tr -d '\r' > "$work/buses-$name.txt"
  for line in "i2c-tmp105 reason 0 bytes $tmp105_bytes" "i2c-nobody reason 1" \
              "i2c-eeprom-write-st-first status 0x002" "i2c-eeprom-pointer-st-first status 0x002" \
              "i2c-eeprom-read reason 0 bytes 70 69 67" \
              "spi-jedec reason 0 bytes ef 40 16" "spi-read reason 0 bytes $flash_start" "bus done"; do
    grep -q -x -F -- "$line" "$work/buses-$name.txt" || fail "$name: the bus probe lacks: $line (see $log)"
  done
  # QEMU's BSC drops what is written to the FIFO while no transfer is active
  # (the chip keeps it), and starts a transfer at any write of C with I2CEN
  # (the chip at ST only). So the layer's write, which fills the FIFO before
  # ST, waits for ever after a reset; once a transfer has left I2CEN set, the
  # CLEAR that the write begins with starts one, which carries the bytes.
  for line in "i2c-write-after-reset hangs" "i2c-write reason 0" \
              "i2c-eeprom-read-after-write reason 0 bytes 67 73 6d"; do
    grep -q -x -F -- "$line" "$work/buses-$name.txt" || fail "$name: the bus probe lacks: $line (see $log)"
  done
  say "$name: the layer's I2C and SPI on QEMU's bcm2835-i2c and bcm2835-spi:"
  sed 's/^/  /' "$work/buses-$name.txt"
}

# ---- The Pi 4: the usual run, the pull registers, the buses.
if wants pi4; then
boot_buses "Pi 4" "$work/guest-pi4.log" qemu-system-aarch64 raspi4b \
  "$(ls "$packages64"/root/boot/vmlinuz-* | head -n 1)" "$work/pi4.dtb" \
  "console=ttyS1,57600 rdinit=/init-buses iomem=relaxed pigsm.all pigsm.kernel-console"
log=$work/guest-pi4.log
for line in "GUEST: buses status 0" "Wait 5 seconds..." "AT+CPIN?" "+CPIN: READY" "+CSQ:" \
            "The module starts..." "GUEST: console status 0" "GUEST: probe status 0" \
            "GUEST: cpuinfo revision lines 0" "GUEST: irq status 0" "GUEST: end"; do
  grep -a -q -F -- "$line" "$log" || fail "Pi 4: output lacks: $line (see $log)"
done
[ "$(grep -a -c -F 'AT+CSQ' "$log")" -ge 2 ] || fail "Pi 4: the typed AT+CSQ was not answered"
# The GPIO probe against the simulated Pi 4, with the two known differences.
grep -a -E '^(probe|out|in|unsupported|fsel|shiftin)' "$log" | tr -d '\r' > "$work/probe-guest-pi4.txt"
HWSIM_REVISION=b03115 "$sim_build/bin/gpio_probe" > "$work/probe-sim-guest-pi4.txt"
known_differences='^(in27-after-high|in22-latch-high) '
diff <(grep -v -E "$known_differences" "$work/probe-guest-pi4.txt") \
     <(grep -v -E "$known_differences" "$work/probe-sim-guest-pi4.txt") > "$work/probe-guest-pi4.diff" ||
  { cat "$work/probe-guest-pi4.diff"; fail "Pi 4: the GPIO probe differs between QEMU and the simulated board"; }
grep -q '^probe rev 2$' "$work/probe-guest-pi4.txt" || fail "Pi 4: getBoardRev() is not 2"
# The pull registers against QEMU's bcm2838 model. REG0 and REG3 keep the
# reset values (as on the simulated board); the kernel's pinctrl-bcm2711 has
# set the pulls of GPIO 28-33 in REG1 and REG2 from the device tree before
# the probe runs. Setting GPIO 17's field to 1 (up) changes that field only.
# QEMU models no pull on the pin's level (the chip and the simulated board
# read 1 there).
grep -a -E '^pull ' "$log" | tr -d '\r' > "$work/pull-guest-pi4.txt"
HWSIM_REVISION=b03115 HWSIM_STRICT=1 "$sim_build/bin/pull_regs_probe" > "$work/pull-sim-pi4.txt"
for reg in 0xe4 0xf0; do
  [ "$(grep "^pull reset $reg " "$work/pull-guest-pi4.txt")" = "$(grep "^pull reset $reg " "$work/pull-sim-pi4.txt")" ] ||
    fail "Pi 4: the pull register at $reg differs between QEMU and the simulated board (see $work/pull-guest-pi4.txt)"
done
reg1=$(sed -n 's/^pull reset 0xe8 //p' "$work/pull-guest-pi4.txt")
[ -n "$reg1" ] || fail "Pi 4: no pull registers read (see $log)"
printf -v want 'pull up17 0xe8 0x%08x' $(( (reg1 & ~(3 << 2)) | (1 << 2) ))
grep -q -x -F "$want" "$work/pull-guest-pi4.txt" || fail "Pi 4: GPIO 17's pull field: not $want"
say "Pi 4: pull registers on QEMU (the kernel set GPIO 28-33's):"
sed 's/^/  /' "$work/pull-guest-pi4.txt"
say "Pi 4: REG0 and REG3 as on the simulated board; GPIO 17 with its pull-up reads" \
    "$(sed -n 's/^pull level17 //p' "$work/pull-guest-pi4.txt") on QEMU (no pulls modelled)," \
    "$(sed -n 's/^pull level17 //p' "$work/pull-sim-pi4.txt") on the simulated board"
# The interrupt probe under the BCM2711's pin chip.
base=$(grep -a -E '^GUEST: chip [0-9]+ pinctrl-bcm2711' "$log" | tr -d '\r' | awk '{print $3; exit}')
[ -n "$base" ] || fail "Pi 4: the kernel lists no pinctrl-bcm2711 chip (see $log)"
grep -a -E '^irq ' "$log" | tr -d '\r' > "$work/irq-guest-pi4.txt"
for line in "irq peripheral-base 0xfe000000" "irq pin-base $base" \
            "irq exported /sys/class/gpio/gpio$((base + 12)) 1" "irq edge both" "irq watcher 1" \
            "irq watcher-after 0" "irq left none" "irq done"; do
  grep -q -x -F -- "$line" "$work/irq-guest-pi4.txt" || fail "Pi 4: the interrupt probe lacks: $line"
done
grep -q -E '^irq interrupt .* 12 .*gpiolib' "$work/irq-guest-pi4.txt" ||
  fail "Pi 4: no gpiolib line of GPIO 12 in /proc/interrupts while the handler was attached"
say "Pi 4: pin chip base $base, peripherals at 0xfe000000"
check_buses "Pi 4" "$log"
kernel_path_check "Pi 4" "$log" no-interrupt
kernel_path_console_check "Pi 4" "$log"
extra_passed=$((extra_passed + 1))
fi

# ---- The buses of a Pi 2 and of a Pi 3, on both paths: the register path's
# pulls and buses, then the kernel's drivers.
# bus_guest NAME GUEST QEMU MACHINE KERNEL
bus_guest() {
  local name=$1 log=$work/guest-$2.log
  boot_buses "$name" "$log" "$3" "$4" "$5" "$work/$2.dtb" "console=ttyS1,115200 rdinit=/init-buses iomem=relaxed"
  grep -a -q -F "GUEST: buses status 0" "$log" || fail "$name: the bus probe failed (see $log)"
  grep -a -q -F "pull not-bcm2711" "$log" || fail "$name: the pull-register probe did not run"
  check_buses "$name" "$log"
  kernel_path_check "$name" "$log" driver
  extra_passed=$((extra_passed + 1))
}
if wants pi2-buses; then
  bus_guest "Pi 2" pi2-buses qemu-system-arm raspi2b "$(ls "$packages"/root/boot/vmlinuz-* | head -n 1)"
fi
if wants pi3-buses; then
  bus_guest "Pi 3" pi3-buses qemu-system-aarch64 raspi3b "$(ls "$packages64"/root/boot/vmlinuz-* | head -n 1)"
fi
