#!/bin/busybox sh
# Run by the guest's init: the edges of a run on the real kernel. The
# console's options are read before anything is touched, --device names the
# PL011 itself, and a second console on a port that the first holds fails at
# once naming the first.
bb=/bin/busybox
echo "GUEST: edges begin"
/bin/gsm-console --help > /edges-help.txt 2>&1
echo "GUEST: edges help status $?"
$bb grep -q '^usage: gsm-console \[OPTIONS\]' /edges-help.txt && echo "GUEST: edges help usage"
/bin/gsm-console --baud 1234 > /dev/null 2> /edges-bad.txt
echo "GUEST: edges bad option status $?"

echo "GUEST: edges device begin"
echo AT+CSQ | /bin/gsm-console --device /dev/ttyAMA0
echo "GUEST: edges device status $?"

# The first console waits at its prompt for input from a fifo that stays
# open; the second starts meanwhile.
$bb mkfifo /edges-in
/bin/gsm-console < /edges-in > /edges-first.txt 2>&1 &
first=$!
exec 3> /edges-in
waited=0
until $bb grep -q 'Please input the AT command' /edges-first.txt || [ $waited -ge 120 ]; do
  $bb sleep 1
  waited=$((waited + 1))
done
echo "GUEST: edges first pid $first"
/bin/gsm-console < /dev/null > /edges-second.txt 2> /edges-second-err.txt
echo "GUEST: edges second status $?"
echo "GUEST: edges second said $($bb cat /edges-second-err.txt)"
echo "GUEST: edges second printed $($bb wc -c < /edges-second.txt) bytes"
echo AT+CGMR >&3
exec 3>&-
wait $first
echo "GUEST: edges first status $?"
# Its start-up asked AT+CGMR once; the typed one is the second.
[ "$($bb grep -c 'AT+CGMR' /edges-first.txt)" -ge 2 ] && echo "GUEST: edges first answered"
echo "GUEST: edges end"
