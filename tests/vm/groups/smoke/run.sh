# The guest the runner promises: file systems, busybox, the listed programs, BPF LSM.
ok() { if "$@" >/dev/null 2>&1; then echo "QELTEST PASS $name"; else echo "QELTEST FAIL $name"; fi; }
name=mounts ok sh -c 'grep -q " /proc proc" /proc/mounts && grep -q " /dev devtmpfs" /proc/mounts &&
	grep -q " /tmp tmpfs" /proc/mounts && grep -q " /sys/fs/bpf bpf" /proc/mounts'
name=bpf-lsm ok grep -qw bpf /sys/kernel/security/lsm
name=tools ok sh -c 'ip link show lo && ethtool --version && /usr/sbin/losetup --version'
name=kmods ok sh -c 'grep -q "^loop " /proc/modules && grep -q "^dm_crypt " /proc/modules'
name=loop-device ok sh -c 'dd if=/dev/zero of=/tmp/img bs=1k count=64 && /usr/sbin/losetup -f --show /tmp/img'
name=kmod-params ok sh -c 'test -c /dev/i2c-0 && dmesg | grep -q "i2c-stub: Virtual chip at 0x50"'
