#!/bin/sh
# make bench: mux_bond's transmit against sending the same frames straight on the slave,
# measured in the test VM by the mux group (which prints one "mux bench:" line).
set -u
src=$1 build=$2
"$src/tests/vm/run-group" -b "$build" mux 6.12 >/dev/null 2>&1
grep -h 'mux bench:' "$build/vm/mux-6.12.log" | tr -d '\r' || echo "mux bench: no result (see $build/vm/mux-6.12.log)"
