# Helpers shared by the VM test groups. A group's run.sh begins with
#
#	. /opt/qel/testlib.sh
#
# and reports every case through pass, fail or a check; the runner counts the QELTEST lines.

# pass NAME, fail NAME [WHY]: report one case. A group that runs several parts names their
# cases apart by setting CASE_PREFIX ("otx_mgmt: ") before each.
pass() { echo "QELTEST PASS ${CASE_PREFIX-}$1"; }
fail() { echo "QELTEST FAIL ${CASE_PREFIX-}$1${2:+: $2}"; }

# check NAME GOT WANT: the case passes when GOT is exactly WANT.
check() {
	if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "got '$2', want '$3'"; fi
}

# check_has NAME TEXT PATTERN, check_lacks NAME TEXT PATTERN: the case passes when TEXT has
# (has no) line matching the extended regular expression PATTERN.
check_has() {
	if printf '%s\n' "$2" | grep -qE -- "$3"; then pass "$1"; else fail "$1" "no '$3' in '$2'"; fi
}
check_lacks() {
	if printf '%s\n' "$2" | grep -qE -- "$3"; then fail "$1" "'$3' in '$2'"; else pass "$1"; fi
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

# wait_for SECONDS CMD...: polls CMD every 0.1 s until it succeeds (true) or the time is up
# (false).
wait_for() {
	_n=$(($1 * 10))
	shift
	while [ $_n -gt 0 ]; do
		"$@" && return 0
		sleep 0.1
		_n=$((_n - 1))
	done
	return 1
}
