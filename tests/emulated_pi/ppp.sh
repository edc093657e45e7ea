# The data call on the emulated Pi 2, sourced by run.sh: Debian's armhf
# pppd and chat, with the libraries they need, and the kernel's PPP modules
# go into the initramfs; the guest dials modem-sim through /dev/ttyAMA0,
# gets its address, and fetches a file from an HTTP server on the host's
# loopback through the module's network; the file must come back byte for
# byte.
#
#   ppp_prepare INITRD   (before the initramfs is packed)
#   ppp_check LOG        (after the Pi 2 has run)

# The packages whose files pppd and chat need on armhf (bookworm). The
# check below fails naming any library still missing.
ppp_packages=(ppp libc6 libgcc-s1 libpcap0.8 libssl3 libpam0g libcrypt1 libaudit1 libcap-ng0
              libdbus-1-3 libsystemd0 liblzma5 libzstd1 liblz4-1 libgcrypt20 libgpg-error0 libcap2)
ppp_server_pid=

ppp_prepare() {
  local initrd=$1 root=$downloads/packages-ppp/root lib needed missing m
  flock "$fetch_lock"
  if [ ! -f "$downloads/packages-ppp/.unpacked" ]; then
    say "fetching Debian's armhf pppd and chat"
    rm -rf "$downloads/packages-ppp" && mkdir -p "$downloads/packages-ppp/debs"
    (cd "$downloads/packages-ppp/debs" && apt-get download "${ppp_packages[@]/%/:armhf}" >/dev/null 2>&1) ||
      fail "apt-get download ${ppp_packages[*]/%/:armhf}"
    for deb in "$downloads"/packages-ppp/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
    touch "$downloads/packages-ppp/.unpacked"
  fi
  flock -u "$fetch_lock"
  mkdir -p "$initrd"/{usr/sbin,lib,etc/ppp,etc/chatscripts,var/run,tmp,lib/modules/armv7l}
  cp "$root/usr/sbin/pppd" "$root/usr/sbin/chat" "$initrd/usr/sbin/"
  # pppd runs its connect script with /bin/sh.
  ln -sf busybox "$initrd/bin/sh"
  # Every shared library of the packages, in the one folder the loader
  # looks in first; the loader itself where the programs name it.
  mkdir -p "$initrd/lib/arm-linux-gnueabihf"
  find "$root" -name '*.so*' -type f -path '*arm-linux-gnueabihf*' -exec cp {} "$initrd/lib/arm-linux-gnueabihf/" \;
  find "$root" -name '*.so*' -type l -path '*arm-linux-gnueabihf*' -exec cp -P {} "$initrd/lib/arm-linux-gnueabihf/" \;
  cp "$(find_one "$root" ld-linux-armhf.so.3)" "$initrd/lib/ld-linux-armhf.so.3"
  missing=
  for lib in "$initrd"/usr/sbin/pppd "$initrd"/usr/sbin/chat "$initrd"/lib/arm-linux-gnueabihf/*.so*; do
    for needed in $(arm-linux-gnueabihf-readelf -d "$lib" 2>/dev/null | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$initrd/lib/arm-linux-gnueabihf/$needed" ] || missing="$missing $needed($(basename "$lib"))"
    done
  done
  [ -z "$missing" ] || fail "libraries that pppd or chat need are missing from the initramfs:$missing"
  # The kernel's PPP: the async line discipline over the generic driver,
  # each module loaded after those it needs; one built into the kernel is
  # left out.
  : > "$initrd/lib/modules/armv7l/ppp-modules"
  for m in slhc crc-ccitt ppp_generic ppp_async; do
    local found
    found=$(find "$packages/root" -name "$m.ko*" | head -n 1)
    if [ -n "$found" ]; then
      unpack_module "$found" "$initrd/lib/modules/armv7l/$m.ko"
      echo "$m" >> "$initrd/lib/modules/armv7l/ppp-modules"
    elif ! grep -q "/$m.ko\$" "$packages"/root/lib/modules/*/modules.builtin; then
      fail "the armhf kernel has no $m, as a module or built in"
    fi
  done
  cp "$here/ppp_guest.sh" "$initrd/ppp-check" && chmod +x "$initrd/ppp-check"
  # The chat script as users write it; the APN is any.
  printf '%s\n' 'ABORT BUSY' 'ABORT "NO CARRIER"' 'ABORT ERROR' 'TIMEOUT 20' '"" AT' \
    'OK AT+CGDCONT=1,"IP","internet"' 'OK ATD*99#' 'CONNECT ""' > "$initrd/etc/chatscripts/gprs"
  : > "$initrd/etc/ppp/options"
  printf '#!/bin/busybox sh\necho "$4 $5" > /tmp/ppp-up\n' > "$initrd/etc/ppp/ip-up"
  chmod +x "$initrd/etc/ppp/ip-up"

  # The file to fetch, and the server on the loopback that holds it.
  mkdir -p "$work/http"
  head -c 6000 /dev/urandom > "$work/http/file"
  local port
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  echo "$port $(stat -c %s "$work/http/file")" > "$initrd/ppp-port"
  # What the C library's lookups read (a static busybox among shared
  # libraries of the same C library goes through them).
  printf 'hosts: files\nservices: files\n' > "$initrd/etc/nsswitch.conf"
  printf 'http 80/tcp\n' > "$initrd/etc/services"
  printf '127.0.0.1 localhost\n' > "$initrd/etc/hosts"
  (cd "$work/http" && exec timeout "$((2 * boot_limit))" python3 -m http.server --bind 127.0.0.1 "$port") \
    > "$work/http.log" 2>&1 &
  ppp_server_pid=$!
}

ppp_check() {
  local log=$1 got want
  [ -n "$ppp_server_pid" ] && kill "$ppp_server_pid" 2>/dev/null || true
  ppp_server_pid=
  expect() { grep -a -q -F -- "$1" "$log" || fail "Pi 2: pppd: output lacks: $1 (see $log)"; }
  expect "GUEST: ppp up 10.64.0.10 10.64.0.1"
  expect "GUEST: ppp fetch status 0"
  got=$(grep -a '^PPPFILE ' "$log" | sed 's/^PPPFILE //' | tr -d ' \r\n')
  want=$(od -An -v -tx1 "$work/http/file" | tr -d ' \n')
  [ -n "$got" ] && [ "$got" = "$want" ] ||
    fail "Pi 2: the file fetched over PPP differs from the one served ($(( ${#got} / 2 )) of $(( ${#want} / 2 )) bytes; see $log)"
  expect "GUEST: ppp pppd status"
  say "Pi 2: pppd dialled modem-sim, got 10.64.0.10, fetched $(( ${#want} / 2 )) bytes over HTTP; they match"
}
