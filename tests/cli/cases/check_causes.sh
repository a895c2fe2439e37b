# Errors the parser notices far below their cause: a second line points at the likely cause.
product='    <Product name="P">
      <SchemeName>S</SchemeName>
    </Product>'
tail='  </ProductList>
  <SchemeList>
    <Scheme name="S">
      <File>
        <ID>FDL</ID>
        <Flag>1</Flag>
      </File>
    </Scheme>
  </SchemeList>
</Config>'
{ printf '<Config>\n  <ProductList>\n%s\n' "$product"; printf '    <Product name="Q>\n      <SchemeName>S</SchemeName>\n    </Product>\n%s\n' "$tail"; } >missing_quote.xml
{ printf '<Config>\n  <ProductList>\n%s\n' "$product"; printf '    <Product name>\n      <SchemeName>S</SchemeName>\n    </Product>\n%s\n' "$tail"; } >attribute_without_value.xml
{ printf '<Config>\n  <ProductList>\n%s\n    <!-- the next product is off\n' "$product"; printf '%s\n' "$tail"; } >comment_not_closed.xml
{ printf '<?xml version="1.0"?>\n<!DOCTYPE Config>\n<Config>\n  <ProductList>\n%s\n' "$product"; printf '%s\n' "$tail"; } >doctype.xml
for file in missing_quote.xml attribute_without_value.xml comment_not_closed.xml doctype.xml; do
  sable check "$file"
  echo "exit $?"
done
