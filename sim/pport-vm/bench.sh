#!/bin/sh
# make bench: phys_port's receive hook and transmit against their floors, measured in the
# test VM by the pport group (which prints one "pport bench:" line).
set -u
src=$1 build=$2
"$src/tests/vm/run-group" -b "$build" pport 6.12 >/dev/null 2>&1
grep -h 'pport bench:' "$build/vm/pport-6.12.log" | tr -d '\r' || echo "pport bench: no result (see $build/vm/pport-6.12.log)"
