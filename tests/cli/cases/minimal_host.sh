# The example host downloads the demo product to one simulated port: one observer, one start,
# the end of all work. Without arguments it only shows the framework's properties.
. "$DATA/make_inputs.sh"
example
echo "exit $?"
example SableDemo 1 $demo_inputs
