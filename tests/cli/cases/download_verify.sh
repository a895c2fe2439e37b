# Eight ports, every one succeeding, each device's store compared with the input files.
. "$DATA/make_inputs.sh"
sable download --product SableDemo --ports 1-8 --verify $demo_inputs
