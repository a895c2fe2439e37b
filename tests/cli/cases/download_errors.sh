# What the host refuses before it starts anything: each error names the argument at fault.
. "$DATA/make_inputs.sh"
sable download --product SableDemo --ports 1 fdl.bin fdl2.bin; echo "exit $?"
sable download --product SableDemo --ports 1 fdl.bin missing.bin nv.bin ERASE boot.img system.img ERASE; echo "exit $?"
sable download --product SableDemo --ports 1 fdl.bin empty.bin nv.bin ERASE boot.img system.img ERASE; echo "exit $?"
sable download --product Sabledemo --ports 1 $demo_inputs; echo "exit $?"
sable download --product PAC_Aurora7 --ports 1 a b c d e f; echo "exit $?"
sable download --product SableDemo --ports 1 OMIT OMIT OMIT OMIT OMIT OMIT omit; echo "exit $?"
