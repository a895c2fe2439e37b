# The PAC file's product, as text and as JSON.
sable show PAC_Aurora7 --pac "$(native "$BIN/pac/Aurora7_PAC.xml")" &&
sable show PAC_Aurora7 --json --pac "$(native "$BIN/pac/Aurora7_PAC.xml")" >pac.json
echo "sable: $?"
probe <pac.json
