#!/bin/busybox sh
# The kernel path on the emulated Pi, run by the guest's init in two parts:
#
#   /kernel-path spi   before the register path's bus checks: QEMU's flash
#                      sees no chip select, so it is idle only until a read
#                      of its data, and the register checks end with one;
#                      the SPI driver is removed again after.
#   /kernel-path       after every register check: the I2C driver is loaded
#                      only now, so the register checks had BSC1 to
#                      themselves; then the pins and I2C.
#
# The device nodes get the groups and modes a Pi's udev rules give them,
# and everything runs as the user pi, who is in those groups and no more:
# the kernel's devices through their uAPI alone (kernel_devices_probe), then
# the layer's kernel path (kernel_path_pi_probe) and, with pigsm.kernel-console
# on the kernel's command line, gsm-console --hw kernel.
bb=/bin/busybox
modules=/lib/modules/$($bb uname -m)
part=${1:-rest}

# insmod NAME [PARAMETERS]
load() { $bb insmod "$modules/$1.ko" $2 || echo "GUEST: kernel insmod $1 failed"; }
# The drivers probe their controllers and devtmpfs makes the nodes a moment
# later: waits for NODE.
wait_for() {
  local waited=0
  until [ -e "$1" ] || [ $waited -ge 100 ]; do
    $bb sleep 0.1
    waited=$((waited + 1))
  done
  [ -e "$1" ] || echo "GUEST: kernel no $1"
}
give_nodes() {
  local node group
  for node in /dev/gpiochip* /dev/i2c-* /dev/spidev* /dev/ttyAMA0; do
    [ -e "$node" ] || continue
    case "$node" in
      /dev/gpiochip*) group=gpio ;;
      /dev/i2c-*) group=i2c ;;
      /dev/spidev*) group=spi ;;
      *) group=dialout ;;
    esac
    $bb chgrp "$group" "$node" && $bb chmod 0660 "$node"
  done
  echo "GUEST: kernel $part nodes $($bb ls -l "$@" | $bb awk '{printf "%s:%s:%s:%s ", $NF, $1, $3, $4}')"
}
as_pi() { $bb su -s /bin/sh pi -c "$*"; }
# The guest's clock, for a reader of the log: how long the part took.
uptime() { echo "GUEST: kernel $part uptime $($bb cut -d ' ' -f 1 /proc/uptime) s"; }

echo "GUEST: kernel $part begin"
uptime
# QEMU's raspi4b wires neither the BSC's nor the SPI's interrupt to the GIC.
pi4=
$bb grep -q 'brcm,bcm2711' /proc/device-tree/compatible && pi4=1
if [ "$part" = spi ]; then
  # There the SPI driver polls every transfer (its own mode for short ones
  # on a Pi).
  if [ -n "$pi4" ]; then
    load spi-bcm2835 polling_limit_us=1000000
  else
    load spi-bcm2835
  fi
  wait_for /dev/spidev0.0
  give_nodes /dev/spidev0.*
  as_pi /bin/kernel_devices_probe spi
  echo "GUEST: kernel spi devices status $?"
  as_pi PIGSM_HW=kernel /bin/kernel_path_pi_probe spi
  echo "GUEST: kernel spi layer status $?"
  $bb rmmod spi-bcm2835 || echo "GUEST: kernel rmmod spi-bcm2835 failed"
  uptime
  echo "GUEST: kernel spi end"
  exit 0
fi
load i2c-bcm2835
load i2c-dev
wait_for /dev/i2c-1
give_nodes /dev/gpiochip* /dev/i2c-1 /dev/ttyAMA0
echo "GUEST: kernel user $(as_pi "$bb id")"
# The memory of the machine stays closed to pi: the register path is not
# what answers below.
as_pi "$bb dd if=/dev/mem of=/dev/null bs=4 count=1 2>/dev/null" && echo "GUEST: kernel mem open" ||
  echo "GUEST: kernel mem refused"
# Each I2C transfer there waits for the driver's timeout: the layer's
# transfers show it, the kernel's own are left out.
if [ -n "$pi4" ]; then
  as_pi /bin/kernel_devices_probe gpio
else
  as_pi /bin/kernel_devices_probe gpio i2c
fi
echo "GUEST: kernel devices status $?"
as_pi PIGSM_HW=kernel /bin/kernel_path_pi_probe gpio i2c
echo "GUEST: kernel layer status $?"
if $bb grep -q 'pigsm.kernel-console' /proc/cmdline; then
  as_pi /bin/gsm-console --hw kernel < /commands.txt > /kernel-console.txt 2>&1
  echo "GUEST: kernel console status $?"
  $bb sed 's/^/kconsole /' /kernel-console.txt
fi
uptime
echo "GUEST: kernel rest end"
