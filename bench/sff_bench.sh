#!/bin/sh
# make bench: qel_sff_select of a QSFP28 module on the simulated default board against the
# 256 byte reads it cannot do without.
set -eu
boardsim=$1 bench=$2 pltbuild=$3 board_file=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$boardsim" init "$work/board" "$board_file" >/dev/null
"$boardsim" run "$work/board" -- "$pltbuild" -p >/dev/null
"$boardsim" run "$work/board" -- "$bench"
