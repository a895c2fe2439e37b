# What products and show say when the configuration cannot be read: the first error itself, with
# its likely cause; a disabled product is named as disabled, not as missing.
mkdir broken
cp "$BIN/config/SableConfig.xml" broken/
printf '<Config>\n  <ProductList>\n    <Product name="X>\n  </ProductList>\n</Config>\n' >broken/Extra.xml
sable products --config "$(native "$WORK/broken/SableConfig.xml")"; echo "exit $?"
sable show Aurora7 --config "$(native "$WORK/broken/SableConfig.xml")"; echo "exit $?"
mkdir off
sed 's/<Product name="Aurora7" enable="1">/<Product name="Aurora7" enable="0">/' "$BIN/config/SableConfig.xml" >off/SableConfig.xml
sable show Aurora7 --config "$(native "$WORK/off/SableConfig.xml")"; echo "exit $?"
sable show Aurora7 --config "$(native "$WORK/off")"; echo "exit $?"
