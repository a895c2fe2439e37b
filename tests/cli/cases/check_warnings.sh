# A file that parses but holds what a careful reader warns about; warnings alone exit with 0.
cd "$DATA/check"
sable check warnings.xml
