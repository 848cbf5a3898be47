# Helpers for the pport tests (sourced by run.sh).
. /opt/qel/testlib.sh
M=/opt/qel/modules
NIC=/sys/module/pport_muxnic/parameters
TB=/sys/module/pport_testbe/parameters

# The shell runs its own applets before PATH: iproute2's ip by its path.
ip() { /usr/sbin/ip "$@"; }

# nic CMD...: one command to the stand-in host NIC; tb CMD...: one to the test backend.
nic() { echo "$*" >$NIC/cmd && cat $NIC/result; }
tb() { echo "$*" >$TB/cmd && cat $TB/result; }
# trace: the backend calls since the last trace.
trace() { cat $TB/trace; }
# ipr CMD...: the ip tool's exit status.
ipr() { ip "$@" >/dev/null 2>&1; echo $?; }
# fails CMD...: 1 when CMD fails, else 0.
fails() { if "$@" >/dev/null 2>&1; then echo 0; else echo 1; fi; }

# stat NAME COUNTER: one line of ethtool -S.
estat() { ethtool -S "$1" | sed -n "s/^ *$2: //p"; }
carrier() { cat /sys/class/net/$1/carrier 2>/dev/null; }
# hexseq FROM TO: the bytes FROM..TO as hex.
hexseq() {
	i=$1
	while [ $i -le $2 ]; do printf %02x $i; i=$((i + 1)); done
}
