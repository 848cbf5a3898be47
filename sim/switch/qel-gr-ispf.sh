#!/bin/sh
# Stand-in for the switch's port-file script: prints the line the board file gives
# (switch.port_file), or nothing when the board has none.
line="${BOARDSIM_DIR:-}/standins/qel-gr-ispf.line"
[ -f "$line" ] && cat "$line"
exit 0
