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
