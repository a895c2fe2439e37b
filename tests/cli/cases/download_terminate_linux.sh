# SIGTERM ends a run the way Ctrl-C does: every port stopped, the summary printed, each device's
# manifest closed with its result line, and the exit status 143.
. "$DATA/make_inputs.sh"
export ROOK_HANG_PORT=1 ROOK_HANG_AT_FILE=0
(exec "$SABLE_EXE" download --product SableDemo --ports 1-2 $demo_inputs 2>sable.err) &
pid=$!
# Once the host has seen port 2 succeed, only port 1 is left running.
for i in $(seq 1 300); do grep -q 'port 2: download succeeded' sable.err 2>/dev/null && break; sleep 0.1; done
kill -TERM $pid
wait $pid
echo "exit $?"
cat sable.err >&2
grep '^result' "$WORK/devices/port_1/manifest.txt" "$WORK/devices/port_2/manifest.txt"
