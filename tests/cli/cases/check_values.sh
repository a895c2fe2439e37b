# Values that read otherwise than they look: enable="false", a backslash in a path, a value
# without quotation marks, a missing FlashTypeID or Mode; then the same findings as JSON.
cat >values.xml <<'XML'
<Config>
  <ProductList>
    <Product name="Bench" enable="false">
      <SchemeName>S</SchemeName>
      <Mode>0</Mode>
      <ProductComment>C:\images\ram.bin</ProductComment>
    </Product>
  </ProductList>
  <SchemeList>
    <Scheme name="S">
      <File>
        <ID>FDL</ID>
        <Flag>1</Flag>
        <Block id=fdl/><Base>0x50000000</Base><Size>0x6000</Size></Block>
      </File>
    </Scheme>
  </SchemeList>
</Config>
XML
sable check values.xml; echo "exit $?"
sable check --json values.xml | probe; echo "exit $?"
sable check --json "$(native "$DATA/check/no_element.xml")" | probe; echo "exit $?"
