# vuvaza_host_nic against the simulated NPU: load and its refusals, the device as probed, the
# first open's commands, a ping through a pport to the NPU's peer (10.0.0.2), the transmit
# command words, the management commands with their failures, notifications, stop and
# reopen, the receive and transmit failure knobs, the keep-alive watchdog, other parameter
# sets and unload.
. ./npu.sh
ip() { /usr/sbin/ip "$@"; }
NET=/sys/class/net/mv-pcimux0
NIC=$M/vuvaza_host_nic.ko
giu() { sim 0 $1 ${2:-0}; }
gstat() { giu $CMD_GIU_STAT $1; }
# payload CODE OFFSET: the u32 at OFFSET of the last request payload of command CODE.
payload() { giu $CMD_GIU_PAYLOAD $((($1 << 8) | $2)); }
# cmdlog [FROM]: the command codes the NPU took since its reset, from number FROM on.
cmdlog() {
	_count=$(giu $CMD_GIU_LOG_COUNT) _i=${1:-0} _out=
	while [ $_i -lt $_count ]; do
		_out="$_out $(giu $CMD_GIU_LOG $_i)"
		_i=$((_i + 1))
	done
	echo ${_out# }
}
# sent CODE FROM: how many commands CODE the NPU took from number FROM on.
sent() { cmdlog $2 | tr ' ' '\n' | grep -c "^$1\$"; }
nstat() { cat $NET/statistics/$1; }
estat() { ethtool -S mv-pcimux0 | sed -n "s/^ *mv-pcimux0_$1: //p"; }
carrier() { [ "$(cat $NET/carrier 2>/dev/null)" = "$1" ]; }
gstat_is() { [ "$(gstat $1)" = "$2" ]; }
nstat_is() { [ "$(nstat $1)" = "$2" ]; }
# refused NAME TEXT ARGS...: the load with ARGS fails and logs TEXT.
refused() {
	name=$1 text=$2
	shift 2
	klog_mark
	insmod $NIC "$@" 2>/dev/null && { fail "$name" loaded; rmmod vuvaza_host_nic; }
	klog_has "$name" "$text"
}
# unload: the NPU forgets the host NIC first, so nothing is written into freed rings.
unload() {
	giu $CMD_GIU_RESET $GIU_HOLD >/dev/null
	rmmod vuvaza_host_nic
	giu $CMD_GIU_RESET ${1:-0} >/dev/null
}

# No IPv6 multicast groups: the commands the NPU sees are the ones below alone.
echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6
echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
insmod $M/vuvaza_facility.ko
insmod $M/npu_sim_bars.ko
insmod $M/fclt_test.ko
insmod $M/phys_port.ko

# ---- load and its refusals ----
refused load-before-facility "vuvaza_host_nic: agnic: get giu facility handle failed -11"
echo "1af4 1110" >$DRV/new_id
api nicslot 1 >/dev/null
refused slot-taken "agnic: Error: driver probed already"
api nicslot 0 >/dev/null
refused rss-mode-2 "agnic: Error: rss-mode not in range [0-2]" rss_mode=2
klog_has rss-mode-2-init "agnic: Error: netdev init failed (-22)"
refused cpu-mask-offline "vuvaza_host_nic: Available cpus (0x4) are not subset of online cpus (0x3)" cpu_mask=4
giu $CMD_GIU_RESET $GIU_IDX_FA00 >/dev/null
refused index-area-0xfa00 "agnic: Error: not enough memory on BAR for rings indicex pointers!"
giu $CMD_GIU_RESET $GIU_NO_ACCEPT >/dev/null
refused mgmt-not-accepted "agnic: Error: Timeout while waiting for device response."
giu $CMD_GIU_RESET 0 >/dev/null
giu $CMD_GIU_CAPS 1587 >/dev/null
refused buf-size-1587 "agnic: Error: supported buf_size:1587 too small"
check failed-loads-leave-slot "$(api nicslot 0)" 0

# The load waits for the NPU's ready bit.
giu $CMD_GIU_RESET $GIU_HOLD >/dev/null
klog_mark
insmod $NIC &
loader=$!
sleep 1
check ready-wait "$(test -e $NET && echo loaded)" ""
giu $CMD_GIU_READY >/dev/null
wait $loader && pass ready-wait-load || fail ready-wait-load
for l in "agnic: Warn: SR-IOV capability extension not found!" \
	"agnic: Multiqueue Disabled: Rx Queue count = 1, Tx Queue count = 1" \
	"agnic: Multiqueue DMA Disabled: DMA count = 1" "agnic: Derided GIU-NIC Network Adapter" \
	"vuvaza_host_nic: cpu 0 will poll the Mng Qs" "agnic: mv-pcimux0: driver init done"; do
	klog_has "load-log: $l" "$l"
done

# ---- the device as probed ----
check mac "$(cat $NET/address)" 00:11:22:33:44:55
check mtu "$(cat $NET/mtu) $(ip -d link show mv-pcimux0 | grep -o 'maxmtu [0-9]*')" "1500 maxmtu 1500"
check txqlen "$(cat $NET/tx_queue_len)" 2048
check features "$(ethtool -k mv-pcimux0 | grep -E '^[[:space:]]*(rx-checksumming|tx-checksum-ipv4|rx-vlan-filter|loopback):' | sed 's/.*: //' | tr '\n' ' ')" \
	"on on on [fixed] off "
check stat-names "$(ethtool -S mv-pcimux0 | sed -n 's/^ *\(mv-pcimux0_[^:]*\):.*/\1/p' | tr '\n' ' ')" \
	"mv-pcimux0_rxq0_pkts mv-pcimux0_rxq0_bytes mv-pcimux0_rxq0_errors mv-pcimux0_txq0_pkts mv-pcimux0_txq0_bytes mv-pcimux0_txq0_dropped_pkts mv-pcimux0_txq0_dropped_bytes mv-pcimux0_txq0_errors "
check stat-other-set "$(ethtool --show-priv-flags mv-pcimux0 >/dev/null 2>&1 && echo ok || echo refused)" refused
check probe-commands "$(cmdlog)" 30

# ---- first open ----
klog_mark
ip link set mv-pcimux0 up
wait_for 5 carrier 1 && pass link-up || fail link-up
klog_has link-up-log "agnic: AGNIC Link is Up"
# The receive mode (the IPv4 all-hosts group: one multicast address) comes before the MTU.
check first-open-commands "$(cmdlog 1 | cut -d' ' -f1-10)" "9 1 5 6 3 4 2 22 16 7"
check queues-announced "$(gstat $GSTAT_RX_QUEUES) $(gstat $GSTAT_TX_QUEUES) $(gstat $GSTAT_ENABLED)" "1 1 1"
check cmd1-frames "$(payload 1 0) $(payload 1 4) $(printf %#x $(payload 1 8)) $(payload 1 12)" "1 1 0x5ee05ee 1"
check cmd5-hash "$(($(payload 5 12) & 0xff))" 0
check cmd6-pool-msix-tc-buf "$(payload 6 32) $(payload 6 36) $(payload 6 40) $(payload 6 44)" "2048 1 0 1588"
check cmd4-size-tc-msix "$(payload 4 16) $(payload 4 24) $(payload 4 28)" "2048 0 0"
check cmd16-mtu "$(payload 16 0)" 1500

# Promiscuous while no pport has put its address into the unicast list.
mark=$(giu $CMD_GIU_LOG_COUNT)
ip link set mv-pcimux0 promisc on
check promisc-on "$(sent 14 $mark) $(payload 14 0)" "1 1"
ip link set mv-pcimux0 promisc off
check promisc-off "$(sent 14 $mark) $(payload 14 0)" "2 0"

# ---- a ping through a pport to the NPU's peer ----
check pport-add "$(pportctl add mv-pcimux0 p5 id 5)" 0
ip addr add 10.0.0.1/24 dev p5
ip link set p5 up
ping -c 3 -W 3 10.0.0.2 >/dev/null && pass ping-peer || fail ping-peer
check echo-answered "$(gstat $GSTAT_ECHO)" 3
check tx-cmd-icmp "$(printf %#x $(gstat $GSTAT_TX_CMD)) $(gstat $GSTAT_TX_LEN)" "0x3200c50e 164"
ping -c 2 -s 1400 -W 3 10.0.0.2 >/dev/null && pass ping-peer-large || fail ping-peer-large
check queue-counters "$(estat txq0_pkts) $(estat rxq0_pkts) $(estat rxq0_errors)" "6 6 0"
check stats64 "$(nstat tx_packets) $(nstat rx_packets)" "6 6"
check peer-ping "$(giu $CMD_GIU_PING 2)" 0
wait_for 3 gstat_is $GSTAT_ECHO_SEEN 2 && pass peer-ping-answered || fail peer-ping-answered
arping -c 1 -w 2 -I p5 10.0.0.2 >/dev/null
check tx-cmd-arp "$(printf %#x $(gstat $GSTAT_TX_CMD))" 0x3a00c00e
timeout 2 nslookup a.b 10.0.0.2 >/dev/null 2>&1
check tx-cmd-udp-partial "$(printf %#x $(gstat $GSTAT_TX_CMD))" 0x3100050e
ip link add link p5 name p5.7 type vlan id 7
ip addr add 10.0.7.1/24 dev p5.7
ip link set p5.7 up
ping -c 1 -W 1 10.0.7.2 >/dev/null
check tx-vlan-one "$(gstat $GSTAT_TX_VLAN)" 64
ip link del p5.7

# A frame the stack sends on the host NIC itself, without the port tag, is dropped.
tx=$(gstat $GSTAT_TX) dropped=$(nstat tx_dropped)
ip addr add 10.9.0.1/24 dev mv-pcimux0
ping -c 1 -W 1 10.9.0.2 >/dev/null
check untagged-dropped "$(($(nstat tx_dropped) > dropped)) $(gstat $GSTAT_TX)" "1 $tx"
ip addr del 10.9.0.1/24 dev mv-pcimux0

# ---- receive and transmit failures from the NPU ----
for knob in RX_BAD_COOKIE RX_NO_BUF RX_BAD_LEN RX_FOREIGN; do
	errs=$(nstat rx_errors)
	eval giu \$CMD_GIU_MODE \$GIU_$knob >/dev/null
	ping -c 1 -W 2 10.0.0.2 >/dev/null
	check "rx-$knob-counted" "$(($(nstat rx_errors) - errs)) $(($(estat rxq0_errors) > 0))" "1 1"
	ping -c 1 -W 3 10.0.0.2 >/dev/null && pass "rx-$knob-then-ping" || fail "rx-$knob-then-ping"
done
# A frame for a pport that is down: phys_port refuses it, counted as a receive error.
errs=$(nstat rx_errors)
ip link set p5 down
giu $CMD_GIU_PING 1 >/dev/null
wait_for 3 nstat_is rx_errors $((errs + 1)) && pass rx-pport-refused || fail rx-pport-refused
ip link set p5 up
giu $CMD_GIU_MODE $GIU_TX_CONS_HIGH >/dev/null
ping -c 3 -W 3 10.0.0.2 >/dev/null && pass tx-consumer-high-bits || fail tx-consumer-high-bits
giu $CMD_GIU_MODE 0 >/dev/null

# ---- management commands ----
ip link set mv-pcimux0 mtu 1400 && pass mtu-1400 || fail mtu-1400
check mtu-1400-sent "$(payload 16 0) $(cat $NET/mtu)" "1400 1400"
ip link set mv-pcimux0 mtu 1501 2>/dev/null && fail mtu-above-max || pass mtu-above-max
ip link set mv-pcimux0 address 01:00:5e:00:00:01 2>/dev/null && fail mac-multicast || pass mac-multicast
ip link set mv-pcimux0 address 02:00:00:00:00:09 && pass mac-set || fail mac-set
check mac-sent "$(printf %#x $(payload 13 0)) $(cat $NET/address)" "0x2 02:00:00:00:00:09"
mark=$(giu $CMD_GIU_LOG_COUNT)
ip link add link mv-pcimux0 name m.5 type vlan id 5
ip link del m.5
check vlan-add-kill "$(sent 18 $mark) $(payload 18 0) $(sent 19 $mark) $(payload 19 0)" "1 5 1 5"
ethtool -K mv-pcimux0 loopback on && check loopback-on "$(payload 17 0)" 1 || fail loopback-on
ethtool -K mv-pcimux0 loopback off
echo 100 >$NET/queues/tx-0/tx_maxrate && pass tx-maxrate || fail tx-maxrate
check tx-maxrate-sent "$(printf %#x $(payload 29 0)) $(payload 29 7)" "0x40000001 100"
# Eleven multicast addresses turn all-multicast on; back at ten it goes off and all ten are
# programmed again.
i=$(($(ip maddr show dev mv-pcimux0 | grep -c link) + 1))
while [ $i -le 11 ]; do
	ip maddr add 01:00:5e:00:01:$(printf %02x $i) dev mv-pcimux0
	i=$((i + 1))
done
check allmulti-on-at-11 "$(payload 15 0)" 1
mark=$(giu $CMD_GIU_LOG_COUNT)
ip maddr del 01:00:5e:00:01:0b dev mv-pcimux0
check allmulti-off-at-10 "$(payload 15 0) $(sent 22 $mark)" "0 10"

klog_mark
giu $CMD_GIU_MODE $GIU_BAD_STATUS >/dev/null
giu $CMD_GIU_FAIL_CODE 16 >/dev/null
ip link set mv-pcimux0 mtu 1300 2>/dev/null && fail mtu-bad-status || pass mtu-bad-status
check mtu-bad-status-kept "$(cat $NET/mtu)" 1400
klog_has mtu-bad-status-log "agnic: Error: notification failure (err 5 cmd_code 16)."
klog_mark
giu $CMD_GIU_MODE $GIU_LATE >/dev/null
t0=$(uptime_ms)
ip link set mv-pcimux0 mtu 1300 2>/dev/null && fail mtu-timeout || pass mtu-timeout
t=$(($(uptime_ms) - t0))
check mtu-timeout-5s "$([ $t -ge 4900 ] && [ $t -lt 8000 ] && echo about-5s || echo "$t ms")" about-5s
klog_has mtu-timeout-log "agnic: Error: Timeout while waiting for command 16 completion."
wait_klog "Skip this notification" 4 && pass late-reply-skipped || fail late-reply-skipped
klog_mark
giu $CMD_GIU_MODE $GIU_BAD_CMD_IDX >/dev/null
ip link set mv-pcimux0 mtu 1300 2>/dev/null && fail mtu-bad-cmd-idx || pass mtu-bad-cmd-idx
klog_has bad-cmd-idx-log "agnic: Error: Bad value in notification cmd_idx (0x7d0)."
giu $CMD_GIU_MODE 0 >/dev/null
ip link set mv-pcimux0 mtu 1300 && pass mtu-after-failures || fail mtu-after-failures
ping -c 1 -W 3 10.0.0.2 >/dev/null && pass ping-after-failures || fail ping-after-failures

# ---- custom messages (a test client of agnic_register_custom / agnic_send_custom_msg) ----
CT=/sys/module/agnic_custom_test/parameters
ct() { echo "$*" >$CT/cmd && cat $CT/result; }
last_is() { [ "$(cat $CT/last)" = "$1" ]; }
insmod $M/agnic_custom_test.ko
klog_mark
check custom-send-unregistered "$(ct send 40 8 1000 1)" 0
wait_klog "agnic: Error: No registeration of custom CB function" 3 && pass custom-no-callback || fail custom-no-callback
check custom-register "$(ct register 7)" 0
# A message of 57 bytes takes two descriptors, one of 56 bytes or none one each.
while read -r name len descs n; do
	check "custom-$name" "$(ct send 40 $len 1000 0x12$len)" 0
	wait_for 3 last_is "$n 40 0x12$len 56 $([ $len -gt 0 ] && echo 1 || echo 0)" && pass "custom-$name-reply" ||
		fail "custom-$name-reply" "$(cat $CT/last)"
	check "custom-$name-descriptors" "$(gstat $GSTAT_LAST_DESCS)" $descs
done <<'T'
57-bytes 57 2 1
56-bytes 56 1 2
empty 0 1 3
T
# A reply after its time-out is delivered all the same, with the expiry message.
klog_mark
giu $CMD_GIU_MODE $GIU_LATE >/dev/null
giu $CMD_GIU_FAIL_CODE 43 >/dev/null
check custom-send-late "$(ct send 43 8 100 0x7)" 0
wait_for 9 last_is "4 43 0x7 56 1" && pass custom-late-delivered || fail custom-late-delivered "$(cat $CT/last)"
klog_has custom-late-log "agnic: Error: custom CB function timeout expired"
giu $CMD_GIU_MODE 0 >/dev/null
rmmod agnic_custom_test

# ---- notifications ----
klog_mark
giu $CMD_GIU_NOTIFY $((3 << 16)) >/dev/null
wait_klog "Unknown command code 3!! Unable to process command." 3 && pass notif-unknown || fail notif-unknown
klog_has notif-unknown-result "agnic: Error: Failed in notification message handling (-95)."
giu $CMD_GIU_NOTIFY $((1 << 16)) >/dev/null
wait_for 3 carrier 0 && pass notif-link-down || fail notif-link-down
giu $CMD_GIU_NOTIFY $((1 << 16 | 1)) >/dev/null
wait_for 3 carrier 1 && pass notif-link-up || fail notif-link-up

# ---- stop and reopen ----
mark=$(giu $CMD_GIU_LOG_COUNT)
klog_mark
ip link set mv-pcimux0 down
check stop "$(cmdlog $mark) $(gstat $GSTAT_ENABLED) $(cat $NET/carrier 2>/dev/null)" "8 0 "
giu $CMD_GIU_NOTIFY $((1 << 16 | 1)) >/dev/null
wait_klog "vuvaza_host_nic: agnic is down, cannot enable carrier" 3 && pass link-up-while-down || fail link-up-while-down
klog_has link-up-while-down-log "agnic: Error: Failed to execute link change (-1)"
mark=$(giu $CMD_GIU_LOG_COUNT)
ip link set mv-pcimux0 up
wait_for 5 carrier 1 && pass reopen || fail reopen
check reopen-commands "$(cmdlog $mark | tr ' ' '\n' | grep -vE '^(14|15|22|23)$' | tr '\n' ' ')" "7 "
ip link set p5 up
# Two requests: the pport's first frames after its own open are not the host NIC's to lose.
ping -c 2 -W 3 10.0.0.2 >/dev/null && pass ping-after-reopen ||
	fail ping-after-reopen "tx $(gstat $GSTAT_TX) rx $(gstat $GSTAT_RX) drop $(gstat $GSTAT_RX_DROP) $(ethtool -S mv-pcimux0 | tr -s ' \n' ' ') $(ip link show p5)"

# ---- the keep-alive watchdog: no keep-alive for 2500 jiffies stops the traffic ----
klog_mark
giu $CMD_GIU_MODE $GIU_NO_KEEPALIVE >/dev/null
wait_klog "vuvaza_host_nic: Keep alive watchdog timeout!!" 14 && pass keepalive-timeout || fail keepalive-timeout
wait_for 3 gstat_is $GSTAT_ENABLED 0 && pass keepalive-stops-traffic || fail keepalive-stops-traffic
check keepalive-admin-up "$(ip -o link show mv-pcimux0 | grep -c '<.*[<,]UP[,>]')" 1
giu $CMD_GIU_MODE 0 >/dev/null

# ---- unload ----
klog_mark
unload
klog_has unload-log "agnic: driver removed"
klog_has unload-queues-log "agnic: agnic_destroy_hw_queues - Not implemented."
check unload-gone "$(test -e $NET && echo present) $(test -e /sys/class/net/p5 && echo pport)" " "

# ---- two queue vectors, both directions by doorbell, two DMA engines ----
giu $CMD_GIU_CAPS $((2 << 16 | 2048)) >/dev/null
klog_mark
insmod $NIC msix_mode=3 num_qs_per_tc=4 rss_mode=-1 debug=0 && pass load-msix3 || fail load-msix3
klog_has qs-per-tc-reduced "agnic: Warn: Qs per TC (4) must be <= number of available CPUs. Reducing to 2"
klog_has multiqueue "agnic: Multiqueue Enabled: Rx Queue count = 2, Tx Queue count = 4"
klog_has multiqueue-dma "agnic: Multiqueue DMA Enabled: DMA count = 2"
check debug-0-quiet "$(klog_since | grep -c 'Derided GIU-NIC')" 0
check mtu-2048 "$(cat $NET/mtu)" 1960
check stat-count "$(ethtool -S mv-pcimux0 | grep -c mv-pcimux0_)" 26
check xps "$(for q in 0 1 2 3; do cat $NET/queues/tx-$q/xps_cpus; done | tr '\n' ' ')" "1 2 1 2 "
mark=$(giu $CMD_GIU_LOG_COUNT)
ip link set mv-pcimux0 up
wait_for 5 carrier 1 && pass msix3-link-up || fail msix3-link-up
check msix3-commands "$(cmdlog $mark | cut -d' ' -f1-14)" "9 1 5 6 6 3 4 4 4 4 2 22 16 7"
check msix3-hash-type "$(($(payload 5 12) & 0xff))" 0
check msix3-egress-tc "$(payload 3 4) $(payload 3 8)" "4 2"
check msix3-vectors "$(payload 6 36) $(payload 4 28)" "2 4"
pportctl add mv-pcimux0 p5 id 5 >/dev/null
ip addr add 10.0.0.1/24 dev p5
ip link set p5 up
ping -c 3 -W 3 10.0.0.2 >/dev/null && pass msix3-ping || fail msix3-ping
unload

# ---- both directions polled ----
giu $CMD_GIU_CAPS $((0 << 16 | 1588)) >/dev/null
klog_mark
insmod $NIC msix_mode=0 feature_enable=0 rss_mode=1 num_qs_per_tc=2 && pass load-polled || fail load-polled
klog_has dma-zero-is-one "agnic: Warn: Number of DMA engines, set 1 engine"
mark=$(giu $CMD_GIU_LOG_COUNT)
ip link set mv-pcimux0 up
wait_for 5 carrier 1 && pass polled-link-up || fail polled-link-up
check polled-hash-type "$(($(payload 5 12) & 0xff)) $(payload 6 36) $(payload 4 28)" "2 0 0"
pportctl add mv-pcimux0 p5 id 5 >/dev/null
ip addr add 10.0.0.1/24 dev p5
ip link set p5 up
ping -c 3 -W 3 10.0.0.2 >/dev/null && pass polled-ping || fail polled-ping
unload
insmod $NIC && pass reload || fail reload
rmmod vuvaza_host_nic
