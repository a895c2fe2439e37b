# The README's main command: sample images for SableDemo, downloaded to 8 simulated ports and
# verified. The link speed setting keeps it quick here.
export ROOK_LINK_SPEED=0
sable demo --images img
# One port is one port.
sable demo --images img --ports 1 2>&1 >/dev/null | grep 'demo: product'
