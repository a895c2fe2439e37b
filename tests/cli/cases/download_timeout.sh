# Port 5 stops making progress in its third file; --timeout fails it after a second, the others
# succeed.
. "$DATA/make_inputs.sh"
export ROOK_HANG_PORT=5 ROOK_HANG_AT_FILE=2
sable download --product SableDemo --ports 1-8 --timeout 1 $demo_inputs
