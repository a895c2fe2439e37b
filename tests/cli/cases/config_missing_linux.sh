# A copy of the host whose config/ holds sableconfig.xml, in the wrong case for Linux: every
# command names the path it looked for, hints at the name that differs in case, and check looks
# in config/, not in the library's folder.
mkdir -p bin/config
cp -P "$BIN/sable" "$BIN"/lib*.so* bin/
cp "$BIN/config/SableConfig.xml" bin/config/sableconfig.xml
bin/sable products; echo "exit $?"
bin/sable check; echo "exit $?"
bin/sable download --product SableDemo --ports 1 a; echo "exit $?"
