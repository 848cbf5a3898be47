# net_agent against the simulated NPU firmware: the mailbox start and its waits, the port list
# as pports on the host NIC with their backend tables, status and stats_clear in sysfs, the
# backend operations reaching the firmware, the exchange's failures, and reloads with other
# port lists.
. /opt/qel/testlib.sh
M=/opt/qel/modules
ip() { /usr/sbin/ip "$@"; }
sim() {
	echo "0 $1 ${2:-0}" >/sys/module/npu_sim_bars/parameters/ctl
	r=$(cat /sys/module/npu_sim_bars/parameters/ctl_result)
	echo "${r#* }"
}
NWA_RESET=27 NWA_MODE=29 NWA_PORTS=30 NWA_TRACE=31 NWA_TRACE_COUNT=32 NWA_VALUE=33
NWA_COUNT=34 NWA_FEC=35
RESET_OFFSET_60=2
MUTE_SET=128 DELAY=2 BAD_STATUS=4 OVERSIZE=8 STUCK=16 VERSION_BIT16=32 VERSION_OTHER=64
SYS=/sys/kernel/nwa_pports
status() { cat $SYS/status; }
set_up() { [ "$(status)" != 0 ]; }
# sent TYPE OP ID: 1 when the firmware took that request since the trace mark.
mark() { tmark=$(sim $NWA_TRACE_COUNT); }
sent() {
	_want=$(($1 << 24 | $2 << 16 | $3)) _i=$tmark _n=$(sim $NWA_TRACE_COUNT)
	while [ $_i -lt $_n ]; do
		[ "$(sim $NWA_TRACE $_i)" = $_want ] && { echo 1; return; }
		_i=$((_i + 1))
	done
	echo 0
}
value() { sim $NWA_VALUE $(($1 << 8 | ${2:-0})); }
estat() { ethtool -S "$1" | sed -n "s/^ *$2: //p"; }
pports() { ls /sys/class/net | grep -c '^pport_'; }
now() { cut -d' ' -f1 /proc/uptime; }
# load_agent: loads net_agent and waits for its set-up.
load_agent() {
	insmod $M/net_agent.ko
	wait_for 20 set_up
}

echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6
echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
insmod $M/vuvaza_facility.ko
insmod $M/npu_sim_bars.ko
insmod $M/phys_port.ko

# The creation work's runs, as uptime stamps, from the workqueue's trace events.
TR=/sys/kernel/tracing
[ -e $TR/trace ] || mount -t tracefs tracefs $TR
echo 1 >$TR/events/workqueue/workqueue_execute_start/enable
runs() { sed -n 's/.* \([0-9.]*\): workqueue_execute_start: .* nwa_create_work.*/\1/p' $TR/trace; }
nruns() { runs | wc -l; }
# The shortest time between two runs from the Nth on; "-" with fewer than two.
min_gap() { runs | tail -n +${1:-1} | awk 'NR > 1 && (m == "" || $1 - p < m) { m = $1 - p } { p = $1 } END { print m == "" ? "-" : (m >= 0.9 ? "ok" : m) }'; }
# bulk_us SECONDS: the median run time in microseconds of the bulk poll over that time.
bulk_us() {
	: >$TR/trace
	for e in start end; do echo 1 >$TR/events/workqueue/workqueue_execute_$e/enable; done
	sleep "$1"
	for e in start end; do echo 0 >$TR/events/workqueue/workqueue_execute_$e/enable; done
	sed -nE 's/.* ([0-9.]+): workqueue_execute_(start|end): .* nwa_bulk_work.*/\2 \1/p' $TR/trace |
		awk '$1 == "start" { t = $2 } $1 == "end" && t != "" { print int(($2 - t) * 1e6); t = "" }' |
		sort -n | awk '{ v[NR] = $1 } END { print NR ? v[int((NR + 1) / 2)] : 0 }'
}

# ---- start: no facility yet; then a firmware at offset 60 is never used; no host NIC yet ----
sim $NWA_RESET $RESET_OFFSET_60 >/dev/null
klog_mark
insmod $M/net_agent.ko && pass load || fail load
check sysfs-modes "$(stat -c %a $SYS/status $SYS/stats_clear | tr '\n' ' ')" "400 200 "
three_runs() { [ "$(nruns)" -ge 3 ]; }
wait_for 15 three_runs && pass facility-retried || fail facility-retried "$(nruns) runs"
check facility-retry-spacing "$(min_gap)" ok
check facility-waiting-once "$(klog_since | grep -c 'nwa: waiting for facility config availability') $(status)" "1 0"
echo "1af4 1110" >/sys/bus/pci/drivers/vuvaza_pci/new_id
wait_klog "nwa facility initialized" 10 && pass facility || fail facility
bound=$(nruns)
two_more() { [ "$(nruns)" -ge $((bound + 2)) ]; }
wait_for 10 two_more && pass offset-60-retried || fail offset-60-retried
check offset-60-retry-spacing "$(min_gap $bound)" ok
check offset-60-unused "$(status) $(sim $NWA_TRACE_COUNT)" "0 0"
echo 0 >$TR/events/workqueue/workqueue_execute_start/enable
sim $NWA_RESET 0 >/dev/null
wait_klog "nwa: waiting for real device ..." 10 && pass waits-for-nic || fail waits-for-nic
klog_has mbox-start "Initialized cmd_mbox_len(61388), evt_buf_len(4096)"
sleep 2
check waiting-logged-once "$(klog_since | grep -c 'waiting for real device')" 1
insmod $M/vuvaza_host_nic.ko
wait_for 10 set_up
check status "$(status)" 1
klog_has found "nwa: found real device"
check pports "$(for d in pport_l1 pport_l2 pport_l3; do ip -o link show $d | grep -o 'mv-pcimux0'; done | tr '\n' ' ')" \
	"mv-pcimux0 mv-pcimux0 mv-pcimux0 "

# ---- backend operations ----
ip link set pport_l1 up
ip link set pport_l2 up
ip link set pport_l3 up
mark
ip link set pport_l1 mtu 1400 && pass mtu-set || fail mtu-set
check mtu-request "$(sent 3 2 1) $(value 2)" "1 1400"
ethtool --set-fec pport_l1 encoding baser && pass fec-set || fail fec-set
check fec-request "$(sent 3 11 1) $(value 11)" "1 1"
check fec-refused "$(ethtool --set-fec pport_l1 encoding off rs >/dev/null 2>&1 && echo ok || echo refused)" refused
check fec-get "$(ethtool --show-fec pport_l1 | sed -n 's/^.*\(Configured\|Active\) FEC encodings*: *//p' | tr '\n' ' ')" "BaseR BaseR "
sim $NWA_FEC $((0x80 | 2 << 4 | 1)) >/dev/null
check fec-active "$(ethtool --show-fec pport_l1 | sed -n 's/^Active FEC encodings*: *//p')" RS
sim $NWA_FEC 5 >/dev/null
check fec-bad-code "$(ethtool --show-fec pport_l1 >/dev/null 2>&1 && echo ok || echo refused)" refused
sim $NWA_FEC $((0xffffffff)) >/dev/null
mark
ethtool -s pport_l1 speed 1000 duplex full autoneg off >/dev/null 2>&1
check ksettings "$(sent 3 85 1) $(value 85 4)" "1 1000"
ethtool -A pport_l1 rx on tx on >/dev/null 2>&1
check pause "$(sent 3 72 1) $(sent 4 72 1) $(value 72 4) $(value 72 8)" "1 1 1 1"
ip link set pport_l1 promisc on
promisc_sent() { [ "$(sent 3 69 1)" = 1 ]; }
wait_for 3 promisc_sent && pass promisc || fail promisc
check module-eeprom "$(ethtool -m pport_l1 hex on 2>/dev/null | sed -n 's/^[[:space:]]*0x0000:[[:space:]]*//p' | cut -d' ' -f1-3)" "03 5b 58"
check module-request "$(sent 4 82 1) $(sent 4 83 1)" "1 1"
check speed-get "$(ethtool pport_l1 | sed -n 's/^[[:space:]]*Speed: //p')" 1000Mb/s
check internal-down "$(ethtool pport_l2 | sed -n 's/^[[:space:]]*Link detected: //p') $(ethtool pport_l3 | sed -n 's/^[[:space:]]*Link detected: //p')" "no no"
check ext-up "$(ethtool pport_l1 | sed -n 's/^[[:space:]]*Link detected: //p')" yes
mark
ethtool pport_l3 >/dev/null 2>&1
check lag-no-request "$(sent 4 64 3) $(sent 4 10 3)" "0 0"

# ---- counters and stats_clear ----
first=$(ethtool -S pport_l1 | sed -n '2p' | sed 's/.*: //')
check counter-from-npu "$first" 1000
echo 1 >$SYS/stats_clear
check cleared "$(ethtool -S pport_l1 | sed -n '2,4p' | sed 's/.*: //' | tr '\n' ' ')" "0 0 0 "
check cleared-every-pport "$(for d in pport_l2 pport_l3; do estat $d good_octets_received; done | tr '\n' ' ')" "0 0 "
sim $NWA_COUNT 5 >/dev/null
counted() { [ "$(ethtool -S pport_l1 | sed -n '2p' | sed 's/.*: //')" = 5 ]; }
wait_for 5 counted && pass counted-after-clear || fail counted-after-clear
echo 0 >$SYS/stats_clear
check uncleared "$(ethtool -S pport_l1 | sed -n '2p' | sed 's/.*: //')" 1005

# The bulk poll's cost, for make bench (reported, not checked): here with 3 ports, below
# with 100; the 3-port poll is close to a bare round trip.
bulk3=$(bulk_us 4)

# ---- exchange failures ----
klog_mark
sim $NWA_MODE $BAD_STATUS >/dev/null
check bad-status "$(ip link set pport_l1 mtu 1200 2>/dev/null && echo ok || echo refused)" refused
sim $NWA_MODE $OVERSIZE >/dev/null
ethtool --show-fec pport_l1 >/dev/null 2>&1 && fail oversize-get || pass oversize-get
klog_has oversize-get-log "ret_size (300) > out_len(264)"
ip link set pport_l1 mtu 1300 2>/dev/null && fail oversize-set || pass oversize-set
klog_has oversize-set-log "ret_size (16) > out_len(8)"
klog_has oversize-err "cmd msg sent failed, err=-52"
sim $NWA_MODE $STUCK >/dev/null
ethtool --show-fec pport_l1 >/dev/null 2>&1
klog_mark
ethtool --show-fec pport_l1 >/dev/null 2>&1 && fail stuck || pass stuck
klog_has stuck-log "finish reply from FW is timed out"
klog_has stuck-busy "cmd msg sent failed, err=-16"
sim $NWA_MODE $DELAY >/dev/null
check delayed-reply "$(ethtool --show-fec pport_l1 >/dev/null 2>&1 && echo ok || echo refused)" ok
sim $NWA_MODE 0 >/dev/null

# ---- a mute firmware: the set request under RTNL gives up after the reply time-out, and
# an RTNL operation started meanwhile waits no longer than that one exchange ----
ip link add probe0 type dummy
klog_mark
mark
sim $NWA_MODE $MUTE_SET >/dev/null
t0=$(now)
(ip link set pport_l1 mtu 1250 2>/dev/null && echo "ok $(now)" >/tmp/mute || echo "refused $(now)" >/tmp/mute) &
mtu_posted() { [ "$(sent 3 2 1)" = 1 ]; }
wait_for 10 mtu_posted || fail mute-posted
t1=$(now)
ip link set probe0 up
t2=$(now)
wait
read -r res t3 </tmp/mute
echo "mute: set request $(awk "BEGIN { print $t3 - $t0 }") s, RTNL operation started meanwhile $(awk "BEGIN { print $t2 - $t1 }") s"
check mute-refused "$res" refused
klog_has mute-log "reply from FW is timed out"
check mute-waited "$(awk "BEGIN { print ($t3 - $t0 >= 29 ? \"yes\" : $t3 - $t0) }")" yes
# The time-out (30 s) and a margin for the guest's scheduling, not a second exchange.
check mute-rtnl-bound "$(awk "BEGIN { print ($t2 - $t1 <= 40 && $t2 <= $t3 + 5 ? \"yes\" : $t2 - $t1) }")" yes
sim $NWA_MODE 0 >/dev/null
ip link set pport_l1 mtu 1250 && pass unmuted || fail unmuted
check unmuted-request "$(value 2)" 1250
ip link del probe0

# ---- unload and reloads ----
klog_mark
rmmod net_agent && pass unload || fail unload
check unload-pports "$(pports)" 0
klog_has unload-log "Unloading Derided Network Agent Driver"
sim $NWA_RESET 0 >/dev/null
sim $NWA_MODE $VERSION_BIT16 >/dev/null
klog_mark
load_agent
check version-bit16 "$(klog_since | grep -c 'versions are different') $(status)" "0 1"
rmmod net_agent
sim $NWA_RESET 0 >/dev/null
sim $NWA_MODE $VERSION_OTHER >/dev/null
sim $NWA_PORTS 120 >/dev/null
klog_mark
load_agent
klog_has version-other "nwa: HOST-TARGET MailBox versions are different"
check ports-120 "$(status) $(pports)" "1 100"
bulk100=$(bulk_us 4)
[ "$bulk3" -gt 0 ] && [ "$bulk100" -gt 0 ] &&
	echo "agent bench: bulk poll of 100 ports $bulk100 us vs 3 ports $bulk3 us:" \
		"$(awk "BEGIN { printf \"%.2f\", $bulk100 / $bulk3 }")x," \
		"$(( (bulk100 - bulk3) / 97 )) us per further port" ||
	echo "agent bench: no bulk poll timed ($bulk3, $bulk100)"
rmmod net_agent
check ports-120-unload "$(pports)" 0
sim $NWA_RESET 0 >/dev/null
sim $NWA_PORTS 0 >/dev/null
load_agent
check no-ports "$(status)" 2
rmmod net_agent
# Two host NICs reported, but this variant has no aggregation master: the single host NIC.
sim $NWA_RESET 0 >/dev/null
sim $NWA_PORTS $((2 << 16 | 3)) >/dev/null
load_agent
check two-nics-single "$(status) $(ip -o link show pport_l1 | grep -o '@mv-pcimux0') $(ls /sys/class/net | grep -c mv-muxlag)" \
	"1 @mv-pcimux0 0"
rmmod net_agent
rmmod vuvaza_host_nic

# ---- the variant with the aggregation master: two host NICs ----
mstat() { cat /sys/class/net/$1/statistics/$2; }
oper() { cat /sys/class/net/$1/operstate; }
master_up() { [ "$(oper mv-muxlag)" != down ] && [ -n "$(ip -o link show mv-muxlag | grep -o '[<,]UP[,>]')" ]; }
master_down() { [ -z "$(ip -o link show mv-muxlag | grep -o '[<,]UP[,>]')" ]; }
ip link add mux_dev0 type dummy
insmod $M/mux_bond.ko
sim $NWA_RESET 0 >/dev/null
sim $NWA_PORTS $((2 << 16 | 3)) >/dev/null
klog_mark
insmod $M/net_agent_mux.ko && pass mux-load || fail mux-load
wait_klog "nwa: waiting for net device mux_dev1" 10 && pass mux-waits-nic1 || fail mux-waits-nic1
klog_has mux-created "nwa: mux lag created"
check mux-status-waiting "$(status)" 0
ip link add mux_dev1 type dummy
wait_for 10 set_up
check mux-status "$(status)" 1
check mux-slaves "$(ip -o link show mux_dev0 | grep -o 'master mv-muxlag') $(ip -o link show mux_dev1 | grep -o 'master mv-muxlag')" \
	"master mv-muxlag master mv-muxlag"
check mux-pports "$(ip -o link show pport_l1 | grep -o '@mv-muxlag')" @mv-muxlag
check mux-down-without-slaves "$(master_down && echo down)" down
klog_mark
ip link set mux_dev0 up
ip link set mux_dev1 up
wait_for 3 master_up && pass mux-up-with-slaves || fail mux-up-with-slaves
klog_has mux-up-log "mux_bond: mux_lag: mux_lag is up!!"
ip link set pport_l1 up
ip addr add 10.0.1.1/24 dev pport_l1
tx0=$(mstat mux_dev0 tx_packets) tx1=$(mstat mux_dev1 tx_packets)
for h in 2 3 4 5 6 7 8 9 10 11 12 13; do ping -c 1 -W 1 10.0.1.$h >/dev/null 2>&1; done
sent0=$(($(mstat mux_dev0 tx_packets) - tx0)) sent1=$(($(mstat mux_dev1 tx_packets) - tx1))
# The tagged frames carry no flow the stack can hash: they leave on one slave.
check mux-slaves-carry "$([ $((sent0 + sent1)) -ge 12 ] && echo yes) $(ethtool -S mv-muxlag | sed -n 's/^ *mux_bond_dropped_pkts: //p')" "yes 0"
klog_mark
ip link set mux_dev0 down
ip link set mux_dev1 down
wait_for 3 master_down && pass mux-down-no-slave || fail mux-down-no-slave
klog_has mux-down-log "mux_bond: mux_lag: no slave is up, mux_lag is down!!"
ip link set mux_dev1 up
wait_for 3 master_up && pass mux-up-again || fail mux-up-again
klog_mark
rmmod net_agent_mux && pass mux-unload || fail mux-unload
check mux-unload-gone "$(pports) $(ls /sys/class/net | grep -c mv-muxlag)" "0 0"
check mux-slaves-freed "$(ip -o link show mux_dev0 | grep -c master)" 0
rmmod mux_bond && pass mux-bond-unload || fail mux-bond-unload
