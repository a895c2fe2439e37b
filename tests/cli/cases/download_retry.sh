# Port 3 fails once; --retry starts it again on the same port, with the files still prepared,
# and it recovers. The others are not started again.
. "$DATA/make_inputs.sh"
export ROOK_FAIL_PORT=3 ROOK_FAIL_AT_FILE=4 ROOK_FAIL_COUNT=1
sable download --product SableDemo --ports 1-8 --verify --retry 2 $demo_inputs
