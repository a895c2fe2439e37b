# What download refuses before anything starts, with exit status 2 for a command that cannot run
# as given: a product without a scheme, an image larger than its block, a folder given as an input
# file, another configuration than the library's, a disabled product.
. "$DATA/make_inputs.sh"
pac=$(native "$DATA/pac/Big.xml")
sable download --pac "$pac" --product PAC_NoScheme --ports 1 fdl.bin; echo "exit $?"
head -c 5000000 /dev/zero >big_fdl.bin
sable download --pac "$pac" --product PAC_Small --ports 1 big_fdl.bin; echo "exit $?"
mkdir folder.bin
sable download --pac "$pac" --product PAC_Small --ports 1 folder.bin; echo "exit $?"
sable download --config other.xml --product SableDemo --ports 1 $demo_inputs; echo "exit $?"
sable download --config "$(native "$BIN/config/SableConfig.xml")" --product PAC_Small --pac "$pac" --ports 1 fdl.bin; echo "exit $?"
sable check "$pac"; echo "exit $?"
