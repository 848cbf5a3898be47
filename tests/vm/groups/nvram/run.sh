#!/bin/sh
# nvram over a loop device with the real dm-crypt mapping: the command line, the placements, the
# encryption on the raw device, removal and re-creation of the mapping, and the record lock.
. /opt/qel/testlib.sh
set -u
work=/tmp/nvram-vm
mkdir -p "$work" /etc/qel
install_settings() { cp "$1" /etc/qel/nvram.conf && chmod 600 /etc/qel/nvram.conf; }
install_settings ./test-settings.conf

# capture CMD...: runs CMD, leaving its output in $out, $err and its status in $rc.
capture() {
	"$@" >"$work/out" 2>"$work/err"
	rc=$?
	out=$(cat "$work/out")
	err=$(cat "$work/err")
}
run() { capture nvram "$@"; }
# runv NAME=VALUE ARGS...: nvram with one variable changed for this run.
runv() {
	a=$1
	shift
	capture env "$a" nvram "$@"
}
expect() { # expect STATUS STDOUT STDERR
	[ "$rc" = "$1" ] && [ "$out" = "$2" ] && [ "$err" = "$3" ] && return 0
	echo "got status $rc, stdout '$out', stderr '$err'; wanted $1, '$2', '$3'"
	return 1
}
mapping_sectors() {
	for d in /sys/block/dm-*; do
		[ "$(cat "$d/dm/name" 2>/dev/null)" = nvram ] && cat "$d/size" && return
	done
	echo none
}
# raw SECTOR COUNT: that part of the loop device as a file.
raw() { dd if="$loop" of="$work/raw" bs=512 skip="$1" count="$2" 2>/dev/null; }
all_zero() { [ "$(tr -d '\000' <"$work/raw" | wc -c)" -eq 0 ]; }
flush() { sync; echo 3 >/proc/sys/vm/drop_caches; }

dd if=/dev/zero of="$work/disk.img" bs=1M count=0 seek=20 2>/dev/null
loop=$(/usr/sbin/losetup -f --show "$work/disk.img")
dd if=/dev/zero of="$work/small.img" bs=1M count=0 seek=1 2>/dev/null
small=$(/usr/sbin/losetup -f --show "$work/small.img")
export zd="$loop" migrated_vomex=1

# A device never written through the mapping decrypts to noise: validation fails until clear.
run get k
case $rc in 249 | 248) pass fresh-store-fails ;; *) fail fresh-store-fails; echo "status $rc: $err" ;; esac
run clear
check_cmd clear-fresh-store expect 0 "" ""
check_cmd mapping-300k [ "$(mapping_sectors)" = 1200 ]

run set k v
check_cmd set expect 0 "" ""
run get k
check_cmd get expect 0 v ""
run print
check_cmd print-listing [ "$(echo "$out" | sed -n '3,$p')" = "n_keys = 1
filled_space = 26
key=k len=2 value='v'" ]
run get missing
check_cmd get-missing expect 244 "" "nvram_get failed with -12"
run qget missing
check_cmd qget-missing expect 244 "" ""
run set '#x' v
check_cmd set-hidden-key-refused expect 232 "" "nvram_set failed with -24"
run del k
check_cmd del expect 0 "k deleted" ""
run del k
check_cmd del-again expect 224 "" "nvram_del failed with -32"
run
check_cmd usage expect 1 "" "usage:
  nvram get <key>
  nvram set <key> <value>
  nvram del <key>"

# Only ciphertext reaches the device, and only inside the store's region.
marker=PLAINTEXT-MARKER-5150
run set secret "$marker"
flush
raw $((0x732000 / 512)) 1200
check_cmd no-plaintext-on-device sh -c "! grep -q $marker $work/raw"
check_cmd region-written sh -c "! { tr -d '\\000' <$work/raw | wc -c | grep -qx 0; }"
raw 0 $((0x732000 / 512))
check_cmd outside-region-untouched all_zero
check_cmd plaintext-in-mapping grep -q "$marker" /dev/mapper/nvram

# The mapping goes away and comes back with the same key; the data survive.
run devremove
check_cmd devremove expect 0 "" ""
check_cmd mapping-gone [ ! -e /dev/mapper/nvram ]
check_cmd mapping-gone-sysfs [ "$(mapping_sectors)" = none ]
run devremove
check_cmd devremove-without-mapping expect 0 "" ""
run get secret
check_cmd survives-recreation expect 0 "$marker" ""

# An existing mapping is used as it is: no key material needed, and a store larger than the
# mapping is refused.
mv /etc/qel/nvram.conf "$work/saved.conf"
run get secret
check_cmd reuse-without-settings expect 0 "$marker" ""
mv "$work/saved.conf" /etc/qel/nvram.conf
runv migrated_vomex=0 get secret
check_cmd reused-mapping-too-small expect 250 "" "nvram_init failed with -6"

# Another key gives another volume: the store does not validate under it.
nvram devremove
install_settings ./other-settings.conf
run get secret
case $rc in 249 | 248) pass other-key-unreadable ;; *) fail other-key-unreadable; echo "status $rc" ;; esac
nvram devremove
install_settings ./test-settings.conf

# The 1,500 KiB placement at 16 MiB.
export migrated_vomex=0
run clear
check_cmd clear-1500k expect 0 "" ""
check_cmd mapping-1500k [ "$(mapping_sectors)" = 6000 ]
run set big "$marker"
flush
raw $((0x1000000 / 512)) 8
check_cmd region-1500k-written sh -c "! { tr -d '\\000' <$work/raw | wc -c | grep -qx 0; }"
nvram devremove

# A device too small for the region (through the 32-bit size ioctl).
runv "zd=$small" get k
check_cmd device-too-small expect 252 "" "nvram_init failed with -4"

# /dev/ZTnvram holds the store at its first byte, whatever the placement.
export migrated_vomex=1
raw 0 8
check_cmd zt-before-untouched all_zero
mknod /dev/ZTnvram b $(sed 's/:/ /' /sys/block/$(basename "$loop")/dev)
run clear
check_cmd zt-clear expect 0 "" ""
flush
raw 0 8
check_cmd zt-offset-zero sh -c "! { tr -d '\\000' <$work/raw | wc -c | grep -qx 0; }"
nvram devremove
rm /dev/ZTnvram

# Two processes writing at once take the lock in turn: no update is lost.
run clear
writer() { i=1; while [ $i -le 15 ]; do nvram set "$1$i" "value$i" || echo "writer $1 failed at $i"; i=$((i + 1)); done; }
writer a & pa=$!
writer b & pb=$!
wait $pa
wait $pb
run print
check_cmd lock-in-turn [ "$(echo "$out" | sed -n 3p)" = "n_keys = 30" ]
lost=0
for p in a b; do
	i=1
	while [ $i -le 15 ]; do
		[ "$(nvram get $p$i 2>/dev/null)" = "value$i" ] || lost=$((lost + 1))
		i=$((i + 1))
	done
done
check_cmd lock-no-lost-update [ $lost = 0 ]

nvram devremove

/usr/sbin/losetup -d "$loop"
/usr/sbin/losetup -d "$small"
