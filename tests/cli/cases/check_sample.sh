# The sample configuration's folder, as the library reads it, and its PAC file.
sable check "$(native "$BIN/config")" "$(native "$BIN/pac/Aurora7_PAC.xml")"
