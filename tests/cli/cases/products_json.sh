# The product list as JSON: it parses, and holds what the text listing holds.
sable products --json --pac "$(native "$BIN/pac/Aurora7_PAC.xml")" >products.json
echo "sable: $?"
probe <products.json
