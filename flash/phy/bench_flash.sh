#!/bin/sh
# make bench: one full-size flash of a simulated 88X3610 PHY with mvl3610burn. Reports the MDIO
# accesses per image byte beside the least the loader protocol needs (one register write per
# 16-bit word of the image and of the flash loader sent ahead of it) and the wall time.
set -eu
boardsim=$1 burn=$2 mkphyimg=$3 board_file=$4 pltbuild=$5 loader=$6
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
size=393472 # the largest image the PHY family takes
"$boardsim" init "$work/board" "$board_file" >/dev/null
"$boardsim" run "$work/board" -- "$pltbuild" -m /etc/tovrak/plt.mockup
"$mkphyimg" -o "$work/board/tmp/full.hdr" -s "APP:$((size - 32)):0x100000:0:0:2.3.4.5"
"$boardsim" run "$work/board" -- "$burn" -b 1 -v >/dev/null
"$boardsim" trace --clear "$work/board"
start=$(date +%s%N)
"$boardsim" run "$work/board" -- "$burn" -b 1 -f /tmp/full.hdr
end=$(date +%s%N)
"$boardsim" trace "$work/board" >"$work/trace"
accesses=$(grep -c '^mdio-1 0x00 ' "$work/trace")
writes=$(grep -c '^mdio-1 0x00 write45 mmd=3 reg=0xd0f2 ' "$work/trace")
loader_size=$(stat -c %s "$loader")
awk -v a="$accesses" -v w="$writes" -v s="$size" -v l="$loader_size" -v ns="$((end - start))" 'BEGIN {
	least = (s + l) / 2 / s
	printf "mvl3610burn flash of a %d-byte image on the simulator:\n", s
	printf "  MDIO accesses       %d (%.3f per image byte; least: %.3f)\n", a, a / s, least
	printf "  RAM window writes   %d (%.3f per image byte, loader image included)\n", w, w / s
	printf "  wall time           %.2f s (1 s of it the settle wait after the flash)\n", ns / 1e9
}'
