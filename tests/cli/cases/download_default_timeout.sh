# A hung port fails after 30 s without progress by default; --timeout 0 would wait for ever.
. "$DATA/make_inputs.sh"
export ROOK_HANG_PORT=2 ROOK_HANG_AT_FILE=1
sable download --product SableDemo --ports 1-2 $demo_inputs; echo "exit $?"
