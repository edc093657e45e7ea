#!/bin/busybox sh
# On the emulated Pi 2: pppd dials the module on /dev/ttyAMA0, and the file
# of the host's HTTP server is fetched through the link and printed in hex.
[ "$(/bin/busybox uname -m)" = armv7l ] || exit 0
bb=/bin/busybox
for m in $($bb cat /lib/modules/armv7l/ppp-modules); do
  $bb insmod "/lib/modules/armv7l/$m.ko" || echo "GUEST: ppp insmod $m failed"
done
read -r port size < /ppp-port
/usr/sbin/pppd /dev/ttyAMA0 115200 local noauth user web password web noipdefault usepeerdns \
  nodetach logfd 1 connect "/usr/sbin/chat -s -v -f /etc/chatscripts/gprs" &
pppd=$!
for _ in $($bb seq 120); do
  [ -s /tmp/ppp-up ] && break
  $bb sleep 0.5
done
echo "GUEST: ppp up $($bb cat /tmp/ppp-up 2>/dev/null)"
remote=$($bb cut -d ' ' -f 2 /tmp/ppp-up 2>/dev/null)
# HTTP/1.0 by hand: the server closes the connection after the file, whose
# size is known, so the headers are what comes before its last bytes.
printf 'GET /file HTTP/1.0\r\nHost: %s\r\n\r\n' "$remote" > /tmp/request
$bb timeout 60 $bb nc "$remote" "$port" < /tmp/request > /tmp/response
$bb tail -c "$size" /tmp/response > /tmp/file
$bb head -n 1 /tmp/response | $bb grep -q ' 200 '
echo "GUEST: ppp fetch status $?"
$bb od -An -v -tx1 /tmp/file | $bb sed 's/^/PPPFILE /'
kill "$pppd"
wait "$pppd"
echo "GUEST: ppp pppd status $?"
