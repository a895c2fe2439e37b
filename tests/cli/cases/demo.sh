# The README's main command: sample images for SableDemo, downloaded to 8 simulated ports and
# verified. The link speed setting keeps it quick here.
export ROOK_LINK_SPEED=0
sable demo --images img
