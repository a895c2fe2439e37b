# An image of 200 MiB, past the library's 64 MiB first view, downloads and verifies: the device
# reads the rest through the descriptor's mapping. The image is sparse, so it costs no disk.
: >system.img
dd if=/dev/zero of=system.img bs=1 count=0 seek=209715200 2>/dev/null
printf 'first' | dd of=system.img conv=notrunc 2>/dev/null
printf 'last' | dd of=system.img bs=1 seek=209715196 conv=notrunc 2>/dev/null
sable download --pac "$(native "$DATA/pac/Big.xml")" --product PAC_Big --ports 1-2 --verify system.img; echo "exit $?"
