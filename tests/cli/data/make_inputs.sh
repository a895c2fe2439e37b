# Writes the input files of the sample's SableDemo product into the current folder, the same
# bytes on every run: fdl.bin fdl2.bin nv.bin boot.img system.img (an empty.bin as well).
yes FDL | head -c 24576 >fdl.bin
yes FDL2 | head -c 131072 >fdl2.bin
yes NV | head -c 262144 >nv.bin
yes BOOT | head -c 1048576 >boot.img
yes SYSTEM | head -c 2097152 >system.img
: >empty.bin
# In scheme order; the two erased regions take any name.
demo_inputs="fdl.bin fdl2.bin nv.bin ERASE boot.img system.img ERASE"
