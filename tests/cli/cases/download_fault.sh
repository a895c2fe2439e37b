# The simulator fails port 3 in its second file; the other ports go on and succeed.
. "$DATA/make_inputs.sh"
export ROOK_FAIL_PORT=3 ROOK_FAIL_AT_FILE=1 ROOK_FAIL_AT_BYTE=1000
sable download --product SableDemo --ports 1-8 --verify $demo_inputs
