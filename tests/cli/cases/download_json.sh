# The summary as JSON: it parses, and says which port failed and why.
. "$DATA/make_inputs.sh"
export ROOK_FAIL_PORT=2 ROOK_FAIL_AT_FILE=0
sable download --product SableDemo --ports 1-3 --verify --json $demo_inputs >summary.json
echo "sable: $?"
probe <summary.json
