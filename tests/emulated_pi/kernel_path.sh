# The layer's kernel path on the emulated Pis, sourced by qemu10.sh: Linux's
# own drivers (the GPIO character device, i2c-bcm2835 with i2c-dev,
# spi-bcm2835 with spidev) on QEMU's models, used by the unprivileged user
# pi in the groups gpio, i2c, spi and dialout. The guest's part is
# kernel_path_guest.sh, run by the guest's init after the register checks.
#
#   kernel_path_dtb DTB       (BSC1 and SPI0 on, as dtparam=i2c_arm=on and
#                              dtparam=spi=on leave them)
#   kernel_path_prepare INITRD (before the initramfs is packed)
#   kernel_path_check NAME LOG I2C (after the guest has run)
#   kernel_path_console_check NAME LOG (where gsm-console ran on the path)

# The kernel's modules of the kernel path, in their load order; the GPIO
# character device and spidev are built into Debian's kernels.
kernel_path_modules=(i2c-bcm2835 i2c-dev spi-bcm2835)

kernel_path_dtb() {
  local dtb=$1 i2c=/soc/i2c@7e804000 spi=/soc/spi@7e204000 n
  # The buses under the numbers a Pi's own device tree gives them. (SPI0's
  # pins need no state of their own here: QEMU routes no pins, and the Pi
  # 2's tree already sets GPIO 7-11 to ALT0 for its pin chip.)
  fdtput -t s "$dtb" /aliases i2c1 "$i2c"
  fdtput -t s "$dtb" /aliases spi0 "$spi"
  fdtput -t s "$dtb" "$i2c" status okay
  fdtput -t s "$dtb" "$spi" status okay
  # spidev on both chip selects, under a name of its own table (it refuses
  # a bare "spidev" in a device tree).
  for n in 0 1; do
    fdtput -c "$dtb" "$spi/spidev@$n"
    fdtput -t s "$dtb" "$spi/spidev@$n" compatible rohm,dh2228fv
    fdtput -t u "$dtb" "$spi/spidev@$n" reg "$n"
    fdtput -t u "$dtb" "$spi/spidev@$n" spi-max-frequency 125000000
  done
}

kernel_path_prepare() {
  local initrd=$1 m arch root
  cmake --build "$work/pi" -j "$jobs" --target kernel_devices_probe kernel_path_pi_probe >/dev/null
  cp "$work/pi/bin/kernel_devices_probe" "$work/pi/bin/kernel_path_pi_probe" "$initrd/bin/"
  for arch in armv7l aarch64; do
    root=$packages/root
    [ "$arch" = aarch64 ] && root=$packages64/root
    mkdir -p "$initrd/lib/modules/$arch"
    : > "$initrd/lib/modules/$arch/kernel-modules"
    for m in "${kernel_path_modules[@]}"; do
      unpack_module "$(find_one "$root" "$m.ko*")" "$initrd/lib/modules/$arch/$m.ko"
      echo "$m" >> "$initrd/lib/modules/$arch/kernel-modules"
    done
  done
  # The user and the groups a Pi has for its devices.
  mkdir -p "$initrd/etc" "$initrd/home/pi"
  ln -sf busybox "$initrd/bin/sh"
  printf '%s\n' 'root:x:0:0:root:/root:/bin/sh' 'pi:x:1000:1000:pi:/home/pi:/bin/sh' > "$initrd/etc/passwd"
  printf '%s\n' 'root:x:0:' 'dialout:x:20:pi' 'gpio:x:997:pi' 'i2c:x:998:pi' 'spi:x:999:pi' 'pi:x:1000:' \
    > "$initrd/etc/group"
  cp "$here/kernel_path_guest.sh" "$initrd/kernel-path" && chmod +x "$initrd/kernel-path"
}

# kernel_path_check NAME LOG I2C: I2C is "driver" where Linux's I2C driver
# gets its controller's interrupt, "no-interrupt" where QEMU wires none (its
# raspi4b connects no BSC interrupt to the GIC: every transfer times out).
kernel_path_check() {
  local name=$1 log=$2 i2c=$3 out line lines
  out=$work/kernel-$(echo "$name" | tr -d ' ' | tr 'A-Z' 'a-z').txt
  grep -a -E '^(kdev|kpath|kconsole|GUEST: kernel)' "$log" | tr -d '\r' > "$out"
  lines=("GUEST: kernel spi end" "GUEST: kernel spi devices status 0" "kdev spi-jedec errno 0 bytes ef 40 16"
         "GUEST: kernel rest end" "GUEST: kernel mem refused" "GUEST: kernel devices status 0"
         "kdev uid 1000" "kdev gpio-key 0 1 0 set 1" "kdev gpio-edge requested" "kdev gpio-edge events 0"
         "kdev gpio-info 12 released name GPIO12 used 0 consumer - edges none"
         "GUEST: kernel spi layer status 0" "GUEST: kernel layer status 0" "kpath path kernel uid 1000"
         "kpath spi-jedec reason 0 bytes ef 40 16" "kpath key high 1 low 0"
         "kpath line 4 key used 1 consumer pigsm edges none"
         "kpath line 12 attached used 1 consumer pigsm edges both" "kpath edge calls 0")
  if [ "$i2c" = driver ]; then
    lines+=("kdev i2c-funcs i2c 1" "kdev i2c-tmp105 errno 0 bytes $tmp105_bytes" "kdev i2c-eeprom-write errno 0"
            "kdev i2c-eeprom-read errno 0 bytes 6b 65 72" "kdev i2c-nobody errno 121"
            "kpath i2c-tmp105 reason 0 bytes $tmp105_bytes" "kpath i2c-eeprom-write reason 0"
            "kpath i2c-eeprom-read reason 0 bytes 6c 61 79" "kpath i2c-nobody reason 1")
  else
    # The driver's timeout, which the layer reports as a clock stretch
    # timeout.
    lines+=("kpath i2c-tmp105 reason 2 bytes 00 00" "kpath i2c-rest skipped after a timeout")
  fi
  for line in "${lines[@]}"; do
    grep -q -x -F -- "$line" "$out" || fail "$name: the kernel path lacks: $line (see $out, $log)"
  done
  [ "$(grep -c -x -F 'kdev done' "$out")" -eq 2 ] && [ "$(grep -c -x -F 'kpath done' "$out")" -eq 2 ] ||
    fail "$name: a kernel path probe did not finish (see $out)"
  # The kernel's interrupt line of the edges, requested by the line request
  # under the layer's name; nothing of it left after the detach.
  grep -q -E '^kpath interrupt .*pinctrl-bcm[0-9]+ +12 +Edge +pigsm' "$out" ||
    fail "$name: no interrupt line of GPIO 12 named pigsm while the handler was attached (see $out)"
  grep -q -E '^kpath line 12 detached (used 0 consumer -|used 1 consumer pigsm) edges none$' "$out" ||
    fail "$name: GPIO 12 still reports edges after the detach (see $out)"
  grep -q -E '^GUEST: kernel user uid=1000\(pi\) gid=1000\(pi\) groups=.*gpio.*i2c.*spi' "$out" ||
    fail "$name: the kernel path's user is not pi in the groups gpio, i2c and spi (see $out)"
  grep -q -E '^kdev gpio-info 12 held .* used 1 consumer kdev-edge edges both$' "$out" ||
    fail "$name: the kernel does not name the edge line's consumer while it is held (see $out)"
  say "$name: the kernel's devices as user pi:"
  sed 's/^/  /' "$out"
}

# gsm-console --hw kernel as pi: its whole start-up, its prompt, and the typed
# AT+CSQ answered (its start-up asks once, the typed one is the second). The
# SIM's query is looked for anywhere on its line: a guest that its loaded
# host holds still for longer than a query's 500 ms window (QEMU's guests
# log such stalls of 0.7 s) leaves the start of the answer before in front
# of the next echo ("AAT+CPIN?").
kernel_path_console_check() {
  local name=$1 log=$2 out line
  out=$work/kernel-console-$(echo "$name" | tr -d ' ' | tr 'A-Z' 'a-z').txt
  grep -a -E '^(kconsole|GUEST: kernel console)' "$log" | tr -d '\r' > "$out"
  for line in "GUEST: kernel console status 0" "AT+CPIN?" "kconsole +CPIN: READY" "kconsole The module starts..." \
              "kconsole Please input the AT command"; do
    grep -q -F -- "$line" "$out" || fail "$name: gsm-console --hw kernel as pi lacks: $line (see $out)"
  done
  [ "$(grep -c -F 'AT+CSQ' "$out")" -ge 2 ] && grep -q -F '+CSQ:' "$out" ||
    fail "$name: gsm-console --hw kernel as pi did not answer the typed AT+CSQ (see $out)"
  say "$name: gsm-console --hw kernel as user pi reached its prompt and answered AT+CSQ"
}
