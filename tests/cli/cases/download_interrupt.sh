# Ctrl-C while port 1 hangs and the others have finished: every port is stopped, all work ends
# cleanly, and the exit status says it was interrupted.
. "$DATA/make_inputs.sh"
export ROOK_HANG_PORT=1 ROOK_HANG_AT_FILE=0
# exec: the signal goes to sable itself, not to a shell around it.
(exec "$SABLE_EXE" download --product SableDemo --ports 1-4 --verify $demo_inputs) &
pid=$!
sleep 2
kill -INT $pid
wait $pid
