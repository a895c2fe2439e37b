# Every command answers --help.
for command in "" products show check download demo; do
  sable $command --help
  echo "exit $?"
done
