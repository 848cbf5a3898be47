# Helpers for the pport tests (sourced by run.sh).
M=/opt/qel/modules
NIC=/sys/module/pport_muxnic/parameters
TB=/sys/module/pport_testbe/parameters

# The shell runs its own applets before PATH: iproute2's ip by its path.
ip() { /usr/sbin/ip "$@"; }

fails=0
pass() { echo "QELTEST PASS $1"; }
fail() { echo "QELTEST FAIL $1${2:+: $2}"; fails=$((fails + 1)); }
# check NAME GOT WANT
check() { if [ "$2" = "$3" ]; then pass "$1"; else fail "$1" "got '$2', want '$3'"; fi; }
# check_has NAME TEXT PATTERN: TEXT has a line matching the extended regular expression.
check_has() {
	if printf '%s\n' "$2" | grep -qE -- "$3"; then pass "$1"; else fail "$1" "no '$3' in '$2'"; fi
}
check_lacks() {
	if printf '%s\n' "$2" | grep -qE -- "$3"; then fail "$1" "'$3' in '$2'"; else pass "$1"; fi
}

# nic CMD...: one command to the stand-in host NIC; tb CMD...: one to the test backend.
nic() { echo "$*" >$NIC/cmd && cat $NIC/result; }
tb() { echo "$*" >$TB/cmd && cat $TB/result; }
# trace: the backend calls since the last trace.
trace() { cat $TB/trace; }
# ipr CMD...: the ip tool's exit status.
ipr() { ip "$@" >/dev/null 2>&1; echo $?; }
# fails CMD...: 1 when CMD fails, else 0.
fails() { if "$@" >/dev/null 2>&1; then echo 0; else echo 1; fi; }

# klog_mark / klog_since / klog_has NAME TEXT
klog_mark() { klog_base=$(dmesg | wc -l); }
klog_since() { dmesg | tail -n +$((klog_base + 1)); }
klog_has() {
	if klog_since | grep -qF -- "$2"; then pass "$1"; else fail "$1" "no '$2' in kernel log"; fi
}

# stat NAME COUNTER: one line of ethtool -S.
estat() { ethtool -S "$1" | sed -n "s/^ *$2: //p"; }
carrier() { cat /sys/class/net/$1/carrier 2>/dev/null; }
# hexseq FROM TO: the bytes FROM..TO as hex.
hexseq() {
	i=$1
	while [ $i -le $2 ]; do printf %02x $i; i=$((i + 1)); done
}
