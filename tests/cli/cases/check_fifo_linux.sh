# A FIFO named like a configuration file: reading refuses it at once instead of waiting for a
# writer, in check, in products and in the library's own reading.
mkdir config
cp "$BIN/config/SableConfig.xml" config/
mkfifo config/Pipe.xml
sable check config; echo "exit $?"
sable products --config config/SableConfig.xml; echo "exit $?"
