# The guest the runner promises: file systems, busybox, the listed programs, BPF LSM.
. /opt/qel/testlib.sh
check_cmd mounts sh -c 'grep -q " /proc proc" /proc/mounts && grep -q " /dev devtmpfs" /proc/mounts &&
	grep -q " /tmp tmpfs" /proc/mounts && grep -q " /sys/fs/bpf bpf" /proc/mounts'
check_cmd bpf-lsm grep -qw bpf /sys/kernel/security/lsm
check_cmd tools sh -c 'exec >/dev/null 2>&1; ip link show lo && ethtool --version &&
	/usr/sbin/losetup --version'
check_cmd kmods sh -c 'grep -q "^loop " /proc/modules && grep -q "^dm_crypt " /proc/modules'
check_cmd loop-device sh -c 'exec >/dev/null 2>&1; dd if=/dev/zero of=/tmp/img bs=1k count=64 &&
	/usr/sbin/losetup -f --show /tmp/img'
check_cmd kmod-params sh -c 'test -c /dev/i2c-0 && dmesg | grep -q "i2c-stub: Virtual chip at 0x50"'
