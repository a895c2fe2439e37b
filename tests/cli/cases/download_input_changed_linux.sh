# An input file cut shorter while a device reads it: that port fails with a message that names
# the input file, the process survives, and the port that finished before carries on.
# (Windows refuses to cut a mapped file shorter.)
. "$DATA/make_inputs.sh"
# Port 2 falls behind: a fault in the middle of System fails it once, and the retry starts it
# from the beginning at the link speed; port 1 finishes while port 2 is still in BootImg.
export ROOK_LINK_SPEED=1M ROOK_FAIL_PORT=2 ROOK_FAIL_AT_FILE=5 ROOK_FAIL_AT_BYTE=1048576 ROOK_FAIL_COUNT=1
(exec "$SABLE_EXE" download --product SableDemo --ports 1-2 --retry 1 $demo_inputs) &
pid=$!
for i in $(seq 1 500); do grep -q '^result' "$WORK/devices/port_1/manifest.txt" 2>/dev/null && break; sleep 0.02; done
truncate -s 1000 system.img
wait $pid
echo "exit $?"
