# Files in an encoding the library does not read as meant: each message names the encoding found.
body='<Config>
  <ProductList/>
</Config>
'
printf '%s' "$body" | iconv -f UTF-8 -t UTF-16LE >utf16_without_mark.xml
{ printf '\376\377'; printf '%s' "$body" | iconv -f UTF-8 -t UTF-16BE; } >utf16_big_endian.xml
printf '%s' "$body" | iconv -f UTF-8 -t UTF-16BE >utf16_big_endian_without_mark.xml
printf '<Config>\n  <ProductList/>\000\n</Config>\n' >nul_byte.xml
printf '<Config>\n  <!-- B\344nch -->\n  <ProductList/>\n</Config>\n' >latin1.xml
for file in utf16_without_mark.xml utf16_big_endian.xml utf16_big_endian_without_mark.xml nul_byte.xml latin1.xml; do
  sable check "$file"
  echo "exit $?"
done
