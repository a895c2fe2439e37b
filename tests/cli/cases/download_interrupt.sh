# Ctrl-C while port 1 hangs and the others have finished: every port is stopped, all work ends
# cleanly, and the exit status says it was interrupted.
. "$DATA/make_inputs.sh"
export ROOK_HANG_PORT=1 ROOK_HANG_AT_FILE=0
# exec: the signal goes to sable itself, not to a shell around it.
(exec "$SABLE_EXE" download --product SableDemo --ports 1-4 --verify $demo_inputs 2>sable.err) &
pid=$!
# Once the host has seen ports 2 to 4 succeed, only port 1 is left running.
for i in $(seq 1 300); do
  [ "$(grep -c ': download succeeded' sable.err 2>/dev/null)" = 3 ] && break
  sleep 0.1
done
kill -INT $pid
wait $pid
status=$?
cat sable.err >&2
exit $status
