# Names that hold ";" (plainly or in an entity reference) are all listed, counted once each, in
# text and JSON; check warns that the library's name list cannot carry them.
cp "$DATA/names/SableConfig.xml" .
sable products --config SableConfig.xml; echo "exit $?"
sable products --config SableConfig.xml --json | probe; echo "exit $?"
sable show "Lab;x" --config SableConfig.xml | head -2; echo "exit $?"
sable check SableConfig.xml; echo "exit $?"
