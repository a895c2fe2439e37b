# Arguments that do not read: each names the argument at fault and how to get the usage.
sable; echo "exit $?"
sable frobnicate; echo "exit $?"
sable show; echo "exit $?"
sable download --ports 1-8 a.bin; echo "exit $?"
sable download --product SableDemo --ports 8-1 a.bin; echo "exit $?"
sable download --product SableDemo --ports 1,x a.bin; echo "exit $?"
sable download --product SableDemo --ports 1 --timeout -1 a.bin; echo "exit $?"
