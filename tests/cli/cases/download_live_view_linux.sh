# The live view on a real terminal (a tmux pane of a set size): at 60 and at 200 columns no line
# is wider than the pane and one table stays on the screen, with no stale copies in the
# scrollback; with more ports than the pane has lines, one summary line is redrawn instead.
. "$DATA/make_inputs.sh"
server=sable-live-$$
trap 'tmux -L $server kill-server 2>/dev/null' EXIT
run_in_pane() {  # COLUMNS LINES PORTS
  rm -f done.flag
  # tmux keeps a screen cleared from its top in the scrollback unless told not to; a terminal
  # does not.
  tmux -L $server -f /dev/null new-session -d -x "$1" -y "$2" \
    "sleep 0.3; cd '$WORK' && ROOK_LINK_SPEED=8M ROOK_DEVICE_ROOT='$WORK/devices' '$SABLE_EXE' download --product SableDemo --ports $3 $demo_inputs >/dev/null; touch done.flag; sleep 60" \; set-option -g scroll-on-clear off
  for i in $(seq 1 600); do [ -f done.flag ] && break; sleep 0.1; done
  tmux -L $server capture-pane -p -J -S - -E - >pane.txt
  tmux -L $server kill-server
  widest=$(awk '{ if (length($0) > n) n = length($0) } END { print n + 0 }' pane.txt)
  echo "$1 columns, $2 lines, ports $3: widest line fits: $([ "$widest" -lt "$1" ] && echo yes || echo "no ($widest)")"
  echo "  table headers: $(grep -c '^PORT  STATE' pane.txt), summary lines: $(grep -c ' ports: ' pane.txt)"
  echo "  rows of succeeded ports: $(grep -c '^ *[0-9]*  succeeded' pane.txt), whole header: $(grep -c 'BYTES  RATE' pane.txt)"
}
run_in_pane 60 30 1-4
run_in_pane 200 30 1-4
run_in_pane 80 10 1-20
grep ' ports: ' pane.txt | sed 's/  \[.*//'
