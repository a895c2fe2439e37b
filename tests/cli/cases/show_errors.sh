# A product named in the wrong case, a PAC product without its prefix, a product that does not
# exist, and configuration files that are not there: each error names what is at fault.
sable show aurora7; echo "exit $?"
sable show Aurora7 --config missing.xml; echo "exit $?"
sable show Aurora7 --pac missing_pac.xml; echo "exit $?"
sable products --config "$(native "$BIN/config")"; echo "exit $?"
sable show Nothing; echo "exit $?"
