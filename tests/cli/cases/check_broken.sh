# Broken files: the first error of each, at the line and column where the parser found it (the
# same in a UTF-16 file, whose byte-order mark takes no column).
cd "$DATA/check"
for file in end_tag_mismatch.xml end_tag_mismatch_utf16.xml element_not_closed.xml attribute_error.xml empty_tag_not_closed.xml \
            ends_inside_tag.xml no_product_list.xml no_element.xml missing.xml; do
  sable check "$file"
  echo "exit $?"
done
