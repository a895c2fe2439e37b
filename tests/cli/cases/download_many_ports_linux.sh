# 300 ports under a soft limit of 128 open files: sable raises its soft limit to the hard one at
# start, so no port fails for want of a file.
printf 'x%.0s' $(seq 1 1000) >fdl.bin
hard=$(ulimit -Hn)
if [ "$hard" != unlimited ] && [ "$hard" -lt 1024 ]; then
  echo "the hard limit $hard is too low to show it"
else
  (ulimit -Sn 128 && sable download --pac "$DATA/pac/Big.xml" --product PAC_Small --ports 1-300 --json fdl.bin 2>/dev/null) |
    grep -E '"(succeeded|failed)":'
  echo "exit $?"
fi
