# The sample's products with the PAC file's product added as PAC_Aurora7.
sable products --pac "$(native "$BIN/pac/Aurora7_PAC.xml")"
