# Helpers shared by the VM test groups. A group's run.sh begins with
#
#	. /opt/qel/testlib.sh
#
# and reports every case through pass, fail or a check; the runner counts the QELTEST lines.

# pass NAME, fail NAME [WHY]: report one case.
pass() { echo "QELTEST PASS $1"; }
fail() { echo "QELTEST FAIL $1${2:+: $2}"; }

# check NAME GOT WANT: the case passes when GOT is exactly WANT.
check() {
	if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "got '$2', want '$3'"; fi
}

# check_cmd NAME CMD...: the case passes when CMD succeeds.
check_cmd() {
	_name=$1
	shift
	if "$@"; then pass "$_name"; else fail "$_name"; fi
}

# klog_mark remembers the kernel log's length; klog_since prints what came after it.
klog_mark() { klog_base=$(dmesg | wc -l); }
klog_since() { dmesg | tail -n +$((${klog_base:-0} + 1)); }

# klog_has NAME TEXT: the case passes when the kernel log since the mark has a line
# containing TEXT.
klog_has() {
	if klog_since | grep -qF -- "$2"; then pass "$1"; else fail "$1" "no '$2' in kernel log"; fi
}

# wait_klog TEXT SECONDS: true once the kernel log since the mark holds TEXT, false when
# SECONDS pass without it.
wait_klog() {
	_i=0
	while [ $_i -lt $(($2 * 10)) ]; do
		klog_since | grep -qF -- "$1" && return 0
		sleep 0.1
		_i=$((_i + 1))
	done
	return 1
}
