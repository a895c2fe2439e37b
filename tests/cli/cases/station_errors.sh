# What the station and the results refuse before anything starts, each naming what is at fault;
# a password in a database URL is never printed.
. "$DATA/make_inputs.sh"
sable station --product SableDemo --ports 1-2 --slot-names A $demo_inputs; echo "exit $?"
sable station --product SableDemo --ports 1-2 --slot-names A,A $demo_inputs; echo "exit $?"
sable station --product SableDemo --ports 1 --db mysql://line:secret@db/results $demo_inputs; echo "exit $?"
sable station --product SableDemo --ports 1 --http nowhere $demo_inputs; echo "exit $?"
sable station --product SableDemo --ports 1 --count 1 --db sqlite:remote.db --http 0.0.0.0:0 --http-allow-remote \
  $demo_inputs >/dev/null; echo "exit $?"
# The token may come from the environment, where other users cannot read it.
SABLE_HTTP_TOKEN=0123456789abcdef-token sable station --product SableDemo --ports 1 --count 1 --db sqlite:remote.db \
  --http 0.0.0.0:0 --http-allow-remote $demo_inputs >/dev/null; echo "exit $?"
sable station --product SableDemo --ports 1 --count -3 $demo_inputs; echo "exit $?"
sable station --product Sabledemo --ports 1 $demo_inputs; echo "exit $?"
sable results --since yesterday; echo "exit $?"
sable results --json --csv; echo "exit $?"
sable results --db sqlite:missing.db; echo "exit $?"
sable station --product SableDemo --ports 1 --count 1 --db sqlite:made.db $demo_inputs >/dev/null; echo "exit $?"
sable results --db sqlite:made.db --slot slot-1 --csv | cut -d, -f2-4; echo "exit $?"
sable results --db sqlite:made.db --log 5; echo "exit $?"
