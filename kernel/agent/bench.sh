#!/bin/sh
# make bench: the bulk poll of the NPU ports' link state and counters, 100 ports against 3,
# measured in the test VM by the agent group (which prints one "agent bench:" line).
set -u
src=$1 build=$2
"$src/tests/vm/run-group" -b "$build" agent 6.12 >/dev/null 2>&1
grep -h 'agent bench:' "$build/vm/agent-6.12.log" | tr -d '\r' || echo "agent bench: no result (see $build/vm/agent-6.12.log)"
