# A whole product of the sample: settings, scheme files with blocks and flags, NV items, chips,
# special strings and partitions; then the demo product, which has every kind of scheme file.
sable show Aurora7 &&
sable show SableDemo
