# vuvaza_mgmt_eth against the simulated NPU: the presence pattern, the link states, frames
# through guest RAM to and from the NPU's peer (10.0.0.2), the interface's rules, the NPU
# function unbound under the module, and unload.
ETH=/sys/module/vuvaza_mgmt_eth
NET=/sys/class/net/mvmgmt0
insmod $M/vuvaza_facility.ko
insmod $M/npu_sim_bars.ko
insmod $M/fclt_test.ko
dev0=$(npu_devs)
mgmt() { sim 0 "$@"; }
nstat() { cat $NET/statistics/$1; }
carrier() { [ "$(cat $NET/carrier 2>/dev/null)" = "$1" ]; }
# mgmt_is STAT WANT, nstat_is COUNTER WANT: for wait_for.
mgmt_is() { [ "$(mgmt $CMD_MGMT_STAT $1)" = "$2" ]; }
nstat_is() { [ "$(nstat $1)" = "$2" ]; }
nstat_at_least() { [ "$(nstat $1)" -ge "$2" ]; }

# Before the facility is configured the load fails at once.
klog_mark
insmod $M/vuvaza_mgmt_eth.ko 2>/dev/null && fail load-before-facility "loaded"
klog_has load-before-facility "pcinet: get mvmgmt facility handle failed -11"

echo "1af4 1110" >$DRV/new_id

# The management slot of the NPU function is taken: the load is refused.
api mgmtslot 1 >/dev/null
klog_mark
insmod $M/vuvaza_mgmt_eth.ko 2>/dev/null && fail slot-taken "loaded"
klog_has slot-taken "pcinet: Error: driver probed already"
api mgmtslot 0 >/dev/null

# Without the NPU's pattern the load waits, and a fatal signal ends the wait.
klog_mark
insmod $M/vuvaza_mgmt_eth.ko 2>/dev/null &
loader=$!
wait_klog "pcinet: Warn: Retry in 5000 ms" 5 || fail pattern-wait-logged
klog_has pattern-wait-logged "pcinet: Warn: Failed to detect pcinet pattern ptr: "
kill -9 $loader
t0=$(uptime_ms)
wait $loader
check pattern-wait-killed "$([ $(($(uptime_ms) - t0)) -lt 2000 ] && echo quick) $(test -e $ETH && echo loaded)" "quick "

# The pattern written late: the waiting load goes on within one retry.
klog_mark
insmod $M/vuvaza_mgmt_eth.ko &
loader=$!
wait_klog "pcinet: Warn: Retry in 5000 ms" 5
mgmt $CMD_MGMT_PATTERN 0xaa55aa55 >/dev/null
wait $loader && pass late-pattern-load || fail late-pattern-load
for l in "pcinet: Found pattern at:" "pcinet: mvmgmt0: netdev registered, ifindex = " \
	"pcinet: mvmgmt0: driver init done"; do
	klog_has "load-log: $l" "$l"
done

# The interface as it is made.
check mac "$(cat $NET/address)" 00:00:12:13:14:15
check settings "$(cat $NET/mtu) $(cat $NET/tx_queue_len) $(ip link show mvmgmt0 | grep -c MULTICAST)" "1500 1024 0"
check rx-checksum "$(ethtool -k mvmgmt0 | sed -n 's/^rx-checksumming: //p')" on
link_rules mvmgmt0 <<'T'
mtu-above-1500 mtu_1501 refused
mtu-68 mtu_68 ok
mtu-1500 mtu_1500 ok
mac-multicast address_01:00:5e:00:00:01 refused
mac-zero address_00:00:00:00:00:00 refused
mac-unicast address_02:00:00:00:00:09 ok
mac-restore address_00:00:12:13:14:15 ok
T
check mac-after-rules "$(cat $NET/address)" 00:00:12:13:14:15

# Up through the link states: open 0x80, host queues 0x82, the NPU's 0x83.
ip addr add 10.0.0.1/24 dev mvmgmt0
klog_mark
ip link set mvmgmt0 up
wait_for 5 carrier 1 && pass link-up || fail link-up "state $(mgmt $CMD_MGMT_STAT $STAT_STATE)"
klog_has open-log "pcinet: mvmgmt0: started"
check ethtool-link "$(ethtool mvmgmt0 | sed -n 's/.*Link detected: //p')" yes

ping -c 3 -W 3 10.0.0.2 >/dev/null && pass ping-peer || fail ping-peer
ping -c 2 -s 1400 -W 3 10.0.0.2 >/dev/null && pass ping-peer-large || fail ping-peer-large
check tx-padded-to-64 "$(mgmt $CMD_MGMT_STAT $STAT_TX_MIN_LEN)" 64
check peer-ping "$(mgmt $CMD_MGMT_PING 3)" 0
wait_for 3 mgmt_is $STAT_ECHO_SEEN 3
check peer-ping-answered "$(mgmt $CMD_MGMT_STAT $STAT_ECHO_SEEN)" 3

# A received length beyond the buffer's room is dropped and the buffer reused; the largest
# that fits is taken.
rx=$(nstat rx_packets) lenerr=$(nstat rx_length_errors)
mgmt $CMD_MGMT_INJECT 1985 >/dev/null
mgmt $CMD_MGMT_INJECT 65535 >/dev/null
mgmt $CMD_MGMT_INJECT 1984 >/dev/null
mgmt $CMD_MGMT_INJECT 4 >/dev/null
wait_for 3 nstat_is rx_length_errors $((lenerr + 3))
check oversize-dropped "$(($(nstat rx_length_errors) - lenerr)) $(($(nstat rx_packets) - rx))" "3 1"
ping -c 1 -W 3 10.0.0.2 >/dev/null && pass ping-after-oversize || fail ping-after-oversize

# A receive push index from the NPU outside the queue is refused, not walked.
klog_mark
push=$(mgmt $CMD_MGMT_RX_PUSH 5000)
wait_klog "pcinet: Error: mvmgmt0: NPU queue index 5000 out of range" 3 &&
	pass bad-push-refused || fail bad-push-refused
mgmt $CMD_MGMT_RX_PUSH $push >/dev/null
ping -c 1 -W 3 10.0.0.2 >/dev/null && pass ping-after-bad-push || fail ping-after-bad-push

# A stop the peer answers at once.
klog_mark
t0=$(uptime_ms)
ip link set mvmgmt0 down
t=$(($(uptime_ms) - t0))
check stop-quick "$([ $t -lt 1500 ] && echo quick || echo "$t ms")" quick
klog_has stop-log "pcinet: mvmgmt0: stopped"
check stop-no-timeout "$(klog_since | grep -c 'wait for peer timeout')" 0
check stop-state "$(mgmt $CMD_MGMT_STAT $STAT_STATE) $(cat $NET/operstate)" "0 down"

# The NPU stops the link itself: the worker takes the interface down. A new open brings it
# back up with the queues it kept.
ip link set mvmgmt0 up
wait_for 5 carrier 1 || fail reopen
mgmt $CMD_MGMT_STATE 0x81 >/dev/null
wait_for 3 carrier 0 && pass npu-stop || fail npu-stop
check npu-stop-state "$(mgmt $CMD_MGMT_STAT $STAT_STATE)" 0
ip link set mvmgmt0 down
ip link set mvmgmt0 up
wait_for 5 carrier 1 && pass up-after-npu-stop || fail up-after-npu-stop
ping -c 1 -W 3 10.0.0.2 >/dev/null && pass ping-after-npu-stop || fail ping-after-npu-stop

# A peer that never answers a stop: about 4 s, then the time-out message.
mgmt $CMD_MGMT_MODE $MGMT_MUTE_STOP >/dev/null
klog_mark
t0=$(uptime_ms)
ip link set mvmgmt0 down
t=$(($(uptime_ms) - t0))
check stop-unanswered "$([ $t -ge 3900 ] && [ $t -lt 7000 ] && echo about-4s || echo "$t ms")" about-4s
klog_has stop-unanswered-log "pcinet: mvmgmt0: wait for peer timeout"

# Closing while the host's queues wait for the NPU (0x82) waits 2 s more.
mgmt $CMD_MGMT_MODE $MGMT_MUTE_READY >/dev/null
ip link set mvmgmt0 up
wait_for 3 mgmt_is $STAT_STATE $((0x82)) || fail state-82
check no-link-without-npu "$(cat $NET/carrier)" 0
t0=$(uptime_ms)
ip link set mvmgmt0 down
t=$(($(uptime_ms) - t0))
check stop-at-82 "$([ $t -ge 2000 ] && [ $t -lt 4000 ] && echo about-2s || echo "$t ms")" about-2s
mgmt $CMD_MGMT_MODE 0 >/dev/null

# Unload while the interface is up; a new load finds the slot free again.
ip link set mvmgmt0 up
wait_for 5 carrier 1 || fail up-before-unload
klog_mark
rmmod vuvaza_mgmt_eth && pass unload-while-up || fail unload-while-up
klog_has unload-log "pcinet: driver removed"
check unload-gone "$(test -e $NET && echo present) $(mgmt $CMD_MGMT_STAT $STAT_STATE)" " 0"
mgmt $CMD_MGMT_PATTERN 0xaa55aa55 >/dev/null
insmod $M/vuvaza_mgmt_eth.ko && pass reload || fail reload
check reload-present "$(test -e $NET && echo present)" present

# The NPU function unbound under a link carrying frames: the interface is stopped (the NPU
# answers the stop) and removed before the function goes, nothing touches the window or the
# queues after it (a leftover worker or timer would fault within a second), and the unload
# afterwards finds no facility and still works.
ip addr add 10.0.0.1/24 dev mvmgmt0
ip link set mvmgmt0 up
wait_for 5 carrier 1 || fail up-before-unbind
ping -i 0.1 -W 1 10.0.0.2 >/dev/null 2>&1 &
pinger=$!
wait_for 3 nstat_at_least rx_packets 3 && pass traffic-before-unbind ||
	fail traffic-before-unbind "$(nstat rx_packets) frames received"
klog_mark
echo $dev0 >$DRV/unbind
check unbind-up-removes "$(test -e $NET && echo present) $(mgmt $CMD_MGMT_STAT $STAT_STATE)" " 0"
klog_has unbind-up-stop-log "pcinet: mvmgmt0: stopped"
klog_has unbind-up-log "pcinet: mvmgmt0: NPU function unbound, interface removed"
sleep 1
kill $pinger
wait $pinger
klog_mark
rmmod vuvaza_mgmt_eth && pass unload-after-unbind || fail unload-after-unbind
klog_has unload-after-unbind-log "pcinet: get mgmt facility handle failed -11"
klog_has unload-after-unbind-removed "pcinet: driver removed"

# A function bound again serves a new load; an unbind while mvmgmt0 is down removes it just
# the same, and after a rebind the unload leaves the new configuration alone.
echo $dev0 >$DRV/bind
mgmt $CMD_MGMT_PATTERN 0xaa55aa55 >/dev/null
insmod $M/vuvaza_mgmt_eth.ko && pass load-after-rebind || fail load-after-rebind
klog_mark
echo $dev0 >$DRV/unbind
check unbind-down-removes "$(test -e $NET && echo present)" ""
klog_has unbind-down-log "pcinet: mvmgmt0: NPU function unbound, interface removed"
echo $dev0 >$DRV/bind
klog_mark
rmmod vuvaza_mgmt_eth && pass unload-after-rebind || fail unload-after-rebind
check unload-after-rebind-log "$(klog_since | grep -c 'pcinet: get mgmt facility')" 0

# An unbind ends a load still waiting for the NPU's pattern; the slot is free for the next.
mgmt $CMD_MGMT_PATTERN 0 >/dev/null
klog_mark
insmod $M/vuvaza_mgmt_eth.ko 2>/dev/null &
loader=$!
wait_klog "pcinet: Warn: Retry in 5000 ms" 5
echo $dev0 >$DRV/unbind
wait $loader && fail unbind-ends-wait "loaded" || pass unbind-ends-wait
klog_has unbind-ends-wait-log "pcinet: Error: NPU function unbound while waiting for the pattern"
echo $dev0 >$DRV/bind
mgmt $CMD_MGMT_PATTERN 0xaa55aa55 >/dev/null
insmod $M/vuvaza_mgmt_eth.ko && pass load-after-wait-ended || fail load-after-wait-ended
rmmod vuvaza_mgmt_eth && rmmod fclt_test && rmmod vuvaza_facility && rmmod npu_sim_bars &&
	pass unload-all || fail unload-all
