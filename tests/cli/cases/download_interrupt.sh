# Ctrl-C in the middle of a slow download stops every port and ends all work cleanly.
. "$DATA/make_inputs.sh"
export ROOK_LINK_SPEED=256K
# exec: the signal goes to sable itself, not to a shell around it.
(exec "$SABLE_EXE" download --product SableDemo --ports 1-4 --verify $demo_inputs) &
pid=$!
sleep 1
kill -INT $pid
wait $pid
