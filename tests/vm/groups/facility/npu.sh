# Helpers for the tests against the simulated NPU (sourced by run.sh).
. /opt/qel/testlib.sh
M=/opt/qel/modules
DRV=/sys/bus/pci/drivers/vuvaza_pci
FT=/sys/module/fclt_test/parameters

# Scenario bits and mailbox commands of the simulator.
SC_HOLD=0x1 SC_BAD_VERSION=0x2 SC_NO_CTRL=0x4 SC_NO_COOKIE=0x8 SC_DEFER_PUBLISH=0x10
SC_MISSING_DBELL=0x20 SC_BAD_DBELL=0x40 SC_NO_NWA=0x80 SC_BAD_WINDOW=0x100 SC_SHORT_CTRL=0x200
CMD_SCENARIO=1 CMD_RELEASE=2 CMD_PUBLISH=3 CMD_RAISE=4 CMD_RINGS=5 CMD_RAM_READ=6 CMD_FLAGS=7
CMD_CLEAR_FLAGS=8
# The management link: commands, modes and counters.
CMD_MGMT_PATTERN=9 CMD_MGMT_MODE=10 CMD_MGMT_STATE=11 CMD_MGMT_INJECT=12 CMD_MGMT_PING=13
CMD_MGMT_STAT=14 CMD_MGMT_RX_PUSH=15
MGMT_MUTE_READY=1 MGMT_MUTE_STOP=2
STAT_TX=0 STAT_RX=1 STAT_TX_MIN_LEN=2 STAT_ECHO_SEEN=3 STAT_ECHO_ANSWERED=4 STAT_STATE=5

# api CMD...: one facility API call through the test client; prints its result.
api() { echo "$*" >$FT/cmd && cat $FT/result; }
# sim DEV CMD ARG: one mailbox command; prints the simulator's result.
sim() {
	echo "$1 $2 $3" >/sys/module/npu_sim_bars/parameters/ctl
	r=$(cat /sys/module/npu_sim_bars/parameters/ctl_result)
	[ "${r%% *}" = 0 ] || echo "sim: command $2 to device $1 timed out" >&2
	echo "${r#* }"
}

# The ivshmem devices in bus order.
npu_devs() {
	for d in /sys/bus/pci/devices/*; do
		[ "$(cat $d/vendor):$(cat $d/device)" = 0x1af4:0x1110 ] && basename $d
	done
}

# link_rules DEV: one line per case on standard input, "NAME ARGS WANT", ARGS being
# arguments of "ip link set DEV" joined by "_", WANT "ok" or "refused".
link_rules() {
	while read -r name args want; do
		ip link set "$1" $(echo "$args" | tr _ ' ') 2>/dev/null && got=ok || got=refused
		check "rule: $name" $got $want
	done
}
# uptime_ms: milliseconds since boot.
uptime_ms() { awk '{ printf "%d\n", $1 * 1000 }' /proc/uptime; }
