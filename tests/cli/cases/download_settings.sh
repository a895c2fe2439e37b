# A simulator setting that does not read stops every port before it starts, naming the setting
# and its value: a fault test must not run without its fault. With --verify and no port done,
# the summary says there was nothing to verify.
. "$DATA/make_inputs.sh"
ROOK_LINK_SPEED=fast sable download --product SableDemo --ports 1-2 $demo_inputs; echo "exit $?"
ROOK_FAIL_PORT=abc sable download --product SableDemo --ports 1 --verify $demo_inputs; echo "exit $?"
