#!/bin/sh
# make bench: npu-spi-flash -w of a 64 KiB image on a simulated bridge against the report
# exchanges its page programs need.
set -eu
boardsim=$1 bench=$2 tool=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'mcp2210: {hidraw: 3, eeprom: "00 ca", flash: {size: 0x100000, busy_polls: 1}}\n' \
	>"$work/bench.yaml"
"$boardsim" init "$work/board" "$work/bench.yaml"
head -c 65536 /dev/urandom >"$work/board/tmp/image.bin"
"$boardsim" run "$work/board" -- "$bench" "$tool" /tmp/image.bin
