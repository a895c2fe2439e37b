#!/bin/sh
# Runs a Windows executable under Wine the way the tests need it: no debug chatter, and no
# display, so that a message box returns at once instead of waiting for a click.
unset DISPLAY
export WINEDEBUG=-all
exec wine "$@"
