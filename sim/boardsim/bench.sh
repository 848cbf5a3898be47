#!/bin/sh
# make bench: the shim's SMBus read rate on a board with a VPD EEPROM on each of buses 0-7.
set -eu
boardsim=$1 bench=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
	echo "i2c:"
	for bus in 0 1 2 3 4 5 6 7; do
		printf '  %s:\n    kind: smbus\n    devices:\n      0x57:\n        type: eeprom\n' "$bus"
		printf '        vpd: {assembly.partno: VNKA0202-0001, assembly.revision: "%s"}\n' "$bus"
	done
} >"$work/bench.yaml"
"$boardsim" init "$work/board" "$work/bench.yaml"
"$boardsim" run "$work/board" -- "$bench"
