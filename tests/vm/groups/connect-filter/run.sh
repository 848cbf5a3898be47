#!/bin/sh
# npu-connect-guard and the verdicts of its filter in a kernel with BPF LSM.
. /opt/qel/testlib.sh
. /opt/qel/tests/connect-filter.env
probe=/opt/qel/tests/npu_filter_probe
bpffs=/sys/fs/bpf
pin=$bpffs/npu_addr_filter
ok_line="npu_addr_filter attached and pinned at"

# verdict CASE WANT CONNECT-ARGS...: WANT is the exact answer of the probe, or
# "allowed" for anything that is not a refusal (the kernel itself may still
# reject an address the filter let through).
verdict() {
	name=$1 want=$2
	shift 2
	got=$($probe connect "$@" 2>&1)
	if [ "$want" = allowed ]; then
		case $got in
		EPERM | EACCES) fail "$name" "refused with $got" ;;
		*) pass "$name" ;;
		esac
	else
		check "$name" "$got" "$want"
	fi
}

# A link whose last reference went is released from deferred work, and it leaves
# the list of links before it leaves the hook: give both a moment.
verdict_soon() {
	name=$1 want=$2
	shift 2
	i=0
	while [ "$($probe connect "$@" 2>&1)" != "$want" ] && [ $i -lt 50 ]; do
		sleep 0.1
		i=$((i + 1))
	done
	verdict "$name" "$want" "$@"
}

links() { $probe links "${1:-npu_addr_filter}"; }
wait_links() {
	i=0
	while [ "$(links "$2")" != "$1" ] && [ $i -lt 50 ]; do
		sleep 0.1
		i=$((i + 1))
	done
	links "$2"
}
guard() { out=$(npu-connect-guard "$@" 2>&1); echo "$? $out"; }

grep -qw bpf /sys/kernel/security/lsm && pass bpf-lsm-active || fail bpf-lsm-active "$(cat /sys/kernel/security/lsm)"
# The blocked address is also a local one, so that a connect the filter lets
# through succeeds.
ip -6 addr add "$BLOCKED/64" dev lo
verdict unfiltered-before-load OK -u 1000 -s 1 "$BLOCKED" 80

check load "$(guard)" "0 $ok_line $pin"
check load-pin-only "$(ls -d $pin*)" "$pin"
check load-one-link "$(links)" 1

# Refused for every task but root of the initial user namespace.
verdict user-blocked EPERM -u 1000 -s 1 "$BLOCKED" 80
verdict user-blocked-port-0 EPERM -u 1000 -s 1 "$BLOCKED" 0
verdict user-blocked-flow-scope EPERM -u 1000 -f 0xabcde -s 7 "$BLOCKED" 65535
verdict user-blocked-no-scope EPERM -u 1000 "$BLOCKED" 80
verdict nested-root-blocked EPERM -n -s 1 "$BLOCKED" 80
# Short IPv6 addresses are refused whatever they hold: 24 bytes is a length
# the kernel itself accepts.
verdict user-short-24 EPERM -u 1000 -l 24 ::1 80
verdict user-short-family-only EPERM -u 1000 -l 2 ::1 80
verdict nested-root-short-24 EPERM -n -l 24 ::1 80
# Everything else goes through.
verdict user-other-v6 OK -u 1000 ::1 80
verdict user-v4-mapped OK -u 1000 ::ffff:127.0.0.1 80
for w in 0 1 2 3; do
	verdict user-blocked-word-$w-differs allowed -u 1000 -s 1 -x $w "$BLOCKED" 80
done
verdict user-ipv4 OK -u 1000 127.0.0.1 80
verdict user-ipv4-short allowed -u 1000 -l 8 127.0.0.1 80
verdict root-blocked OK -s 1 "$BLOCKED" 80
verdict root-short-24 OK -l 24 ::1 80
verdict nested-root-other-v6 OK -n ::1 80

# A second run replaces the filter instead of stacking a second one.
check rerun "$(guard)" "0 $ok_line $pin"
check rerun-one-link "$(wait_links 1)" 1
check rerun-pin-only "$(ls -d $pin*)" "$pin"
verdict rerun-user-blocked EPERM -u 1000 -s 1 "$BLOCKED" 80

# A link left under the temporary name by a run that died is cleared.
$probe earlier $pin-new
check stale-temp-cleared "$(guard)" "0 $ok_line $pin"
check stale-temp-link-gone "$(wait_links 0 earlier_refusal)" 0
check stale-temp-one-filter "$(wait_links 1)" 1

# A run that cannot pin leaves the earlier filter in force.
mkdir $pin-new
check pin-fails "$(guard)" "1 pin failed: File exists"
check pin-fails-keeps-link "$(wait_links 1)" 1
check pin-fails-keeps-pin "$(echo $(ls -d $pin*))" "$pin $pin-new"
verdict pin-fails-user-blocked EPERM -u 1000 -s 1 "$BLOCKED" 80
rmdir $pin-new

# An LSM program that runs before the filter keeps its refusal, for root too.
$probe earlier $bpffs/earlier_refusal
verdict earlier-user-blocked EACCES -u 1000 -s 1 "$BLOCKED" "$MARK_PORT"
verdict earlier-root EACCES ::1 "$MARK_PORT"
verdict earlier-user-blocked-other-port EPERM -u 1000 -s 1 "$BLOCKED" 80
rm $bpffs/earlier_refusal

# Removing the pin ends the filter.
rm $pin
check unpin-no-link "$(wait_links 0)" 0
verdict_soon unpin-user-blocked OK -u 1000 -s 1 "$BLOCKED" 80

# Which BPF file system the pin goes to.
umount $bpffs
mkdir -p /run/bpf /a /b
mount -t bpf bpf /run/bpf
mount -t bpf bpf $bpffs
check mount-prefers-sys-fs-bpf "$(guard)" "0 $ok_line $pin"
umount $bpffs /run/bpf
mount -t bpf bpf /a
mount -t bpf bpf /b
check mount-first-other "$(guard)" "0 $ok_line /a/npu_addr_filter"
umount /a /b
mount -t tmpfs tmpfs $bpffs
check mount-none "$(guard)" "1 no bpf filesystem mounted; run: mount -t bpf bpf /sys/fs/bpf"
umount $bpffs
check unmounted-no-link "$(wait_links 0)" 0

# libbpf speaks only when asked to.
mount -t bpf bpf $bpffs
out=$(npu-connect-guard -d 2>&1 >/dev/null)
case $out in
*"libbpf: "*) pass debug-output ;;
*) fail debug-output "no libbpf lines: $out" ;;
esac
check quiet-output "$(npu-connect-guard 2>&1 >/dev/null)" ""
