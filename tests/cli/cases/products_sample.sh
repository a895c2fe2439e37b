# The products of the sample configuration beside the library: the main file and the further file.
sable products
