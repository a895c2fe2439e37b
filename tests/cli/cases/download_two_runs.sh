# Two runs on the same ports: the second cannot take a port that the first holds, so neither
# undoes the other; a port the first does not hold downloads.
. "$DATA/make_inputs.sh"
ROOK_LINK_SPEED=1M sable download --product SableDemo --ports 1-2 --verify $demo_inputs >first.out 2>first.err &
first=$!
# The first run holds its ports from its first start on, before its manifest is written.
for i in $(seq 1 300); do [ -f "$WORK/devices/port_2/manifest.txt" ] && break; sleep 0.1; done
sable download --product SableDemo --ports 2-3 --verify $demo_inputs; echo "exit $?"
wait $first; echo "first exit $?"
cat first.out
