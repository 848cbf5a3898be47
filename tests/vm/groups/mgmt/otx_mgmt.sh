# otx_mgmt against the octeon_drv stand-in, whose target (an hrtimer) consumes the transmit
# ring, answers through a peer (10.0.0.2) into the receive buffers and exchanges mailbox
# messages: the stand-in's failure knobs, the mailbox bring-up, frames both ways in both
# receive modes, received frames the host must refuse, a full ring, a target restart, unload.
OD=/sys/module/octeon_drv/parameters
NET=/sys/class/net/mvmgmt0
knob() { echo "$2" >$OD/$1; }
od() { cat $OD/$1; }
od_is() { [ "$(od $1)" = "$2" ]; }
nstat() { cat $NET/statistics/$1; }
nstat_is() { [ "$(nstat $1)" = "$2" ]; }
trace_ends() { case "$(od host_trace)" in *"$1") return 0 ;; esac; return 1; }
carrier() { [ "$(cat $NET/carrier 2>/dev/null)" = "$1" ]; }
insmod $M/octeon_drv.ko

# fails NAME KNOB MESSAGE...: with the knob set, set-up ends with these messages and no device.
fails() {
	name=$1 k=$2
	shift 2
	knob $k 1
	klog_mark
	insmod $M/otx_mgmt.ko
	wait_klog "otx_mgmt: init failed; error = -19" 5 || fail "$name" "set-up did not end"
	for m in "$@"; do klog_has "$name: $m" "$m"; done
	check "$name: no device" "$(ls /sys/class/net | grep -c mvmgmt)" 0
	rmmod otx_mgmt || fail "$name: unload"
	knob $k 0
}
fails unsupported enoent "otx_mgmt: failed to get facility config; Error: Unsupported facility"
fails small-window small_window "otx_mgmt:bar size less 131071"
fails no-doorbell no_dbell "otx_mgmt:need at least 1 h2t dbell 0"

# Not yet available twice: one waiting line, a retry every 250 jiffies, then the device.
knob eagain 2
klog_mark
t0=$(uptime_ms)
insmod $M/otx_mgmt.ko
wait_for 10 test -e $NET
ip link set mvmgmt0 up
wait_for 10 carrier 1 && pass mailbox-up || fail mailbox-up "host trace $(od host_trace)"
t=$(($(uptime_ms) - t0))
check eagain-retries "$([ $t -ge 1900 ] && echo retried || echo "$t ms")" retried
check eagain-one-line "$(klog_since | grep -c 'Waiting for facility config availability')" 1
klog_has config-log "otx_mgmt: Got the facility config"
check host-status-trace "$(od host_trace)" "1 2"

# The interface as it is made.
check settings "$(cat $NET/mtu) $(cat $NET/addr_assign_type)" "9600 1"
mac=$(cat $NET/address)
check mac-local-unicast "$(($(printf %d 0x${mac%%:*}) & 3))" 2
ip link set mvmgmt0 down
link_rules mvmgmt0 <<'T'
mtu-above-9600 mtu_9601 refused
mtu-1500 mtu_1500 ok
mtu-9600 mtu_9600 ok
mac-multicast address_01:00:5e:00:00:01 refused
mac-zero address_00:00:00:00:00:00 refused
mac-unicast address_02:00:00:00:00:09 ok
T
check mac-after-rules "$(cat $NET/address)" 02:00:00:00:00:09

# echo_both NAME: a ping to the peer and three from it.
echo_both() {
	ping -c 3 -W 3 10.0.0.2 >/dev/null && pass "$1: ping-peer" || fail "$1: ping-peer"
	ping -c 2 -s 1400 -W 3 10.0.0.2 >/dev/null && pass "$1: ping-large" || fail "$1: ping-large"
	seen=$(od echo_seen)
	knob ping 3
	wait_for 3 od_is echo_seen $((seen + 3)) && pass "$1: peer-ping" || fail "$1: peer-ping"
}
ip addr add 10.0.0.1/24 dev mvmgmt0
ip link set mvmgmt0 up
echo_both events
check tx-padded-to-60 "$(od tx_min_len)" 60
[ "$(od events)" -gt 0 ] && pass events-raised || fail events-raised
[ "$(od dbells)" -gt 0 ] && pass doorbells-rung || fail doorbells-rung

# Received descriptors the host refuses: too short, beyond the buffer, a fragment. Each is
# dropped, its buffer replaced, and traffic goes on.
klog_mark
drop=$(nstat rx_dropped)
for k in inject=59 inject=$((0x3001)) inject_frag=100; do
	drop_next=$(($(nstat rx_dropped) + 1))
	knob ${k%=*} ${k#*=}
	wait_for 3 nstat_is rx_dropped $drop_next
done
check bad-rx-dropped "$(($(nstat rx_dropped) - drop))" 3
klog_has bad-rx-log "otx_mgmt: bad rx pkt"
for l in "is_frag:0 total_len:59" "is_frag:0 total_len:12289" "is_frag:1 total_len:100" \
	"rq->element count 2048"; do
	klog_has "bad-rx-log: $l" "$l"
done
ping -c 1 -W 3 10.0.0.2 >/dev/null && pass ping-after-bad-rx || fail ping-after-bad-rx

# A transmit shadow word beyond what the host handed over is refused, not walked.
klog_mark
knob tx_shadow 3000
wait_klog "outside the ring" 3 && pass bad-shadow-refused || fail bad-shadow-refused
ping -c 1 -W 3 10.0.0.2 >/dev/null && pass ping-after-bad-shadow || fail ping-after-bad-shadow

# A target that takes nothing: the ring fills, the queue stops without dropping, and every
# frame leaves once the target consumes again, its answer coming back. (The pinger's socket
# is given room for all of them; it counts its replies in a buffer too small for the 12 KiB
# receive buffers, so the interface counters are what tells.)
busybox arp -i mvmgmt0 -s 10.0.0.2 02:00:00:00:00:02
drop=$(nstat tx_dropped) sent=$(od tx_frames) queued=$(nstat tx_packets) rx=$(nstat rx_packets)
knob stall_tx 1
wmem=$(cat /proc/sys/net/core/wmem_default)
echo 8388608 >/proc/sys/net/core/wmem_default
ping -q -c 2200 -i 0.001 -W 5 10.0.0.2 >/tmp/flood 2>&1 &
pinger=$!
# Under TCG on a loaded machine the pinger may need far longer than its 2.2 s to fill the ring.
for _ in $(seq 60); do
	[ $(($(nstat tx_packets) - queued)) -ge 2047 ] && break
	sleep 0.5
done
sleep 1
check full-ring-held "$(($(nstat tx_dropped) - drop)) $(($(od tx_frames) - sent)) $(($(nstat tx_packets) - queued))" "0 0 2047"
knob stall_tx 0
wait $pinger
echo $wmem >/proc/sys/net/core/wmem_default
# at_least N GOT: "yes" when GOT >= N (other traffic may add a frame).
at_least() { [ "$2" -ge "$1" ] && echo yes || echo "$2"; }
check full-ring-all-sent "$(at_least 2200 $(($(od tx_frames) - sent))) $(($(nstat tx_dropped) - drop))" "yes 0"
check full-ring-all-answered "$(at_least 2200 $(($(nstat rx_packets) - rx)))" yes

# The target reports "stopped": the host stops, rebuilds both rings and comes back.
knob restart 1
wait_for 5 trace_ends "2 3 1 2" && pass restart || fail restart "trace $(od host_trace)"
wait_for 3 carrier 1 && pass restart-carrier || fail restart-carrier
echo_both restarted

# The module is in use while the interface is up.
rmmod otx_mgmt 2>/dev/null && fail unload-while-up "unloaded" || pass unload-while-up
ip link set mvmgmt0 down
klog_mark
rmmod otx_mgmt && pass unload || fail unload
check unload-trace "$(od host_trace | awk '{ print $(NF - 1), $NF }')" "3 3"
check unload-acknowledged "$(klog_since | grep -c 'mbox ack wait failed')" 0

# Receive from the polling task alone: the target raises no event.
knob no_events 1
insmod $M/otx_mgmt.ko rx_polling=1
wait_for 10 test -e $NET
ip addr add 10.0.0.1/24 dev mvmgmt0
ip link set mvmgmt0 up
wait_for 5 carrier 1 && pass polling-up || fail polling-up
echo_both polling
ip link set mvmgmt0 down
knob no_events 0

# Unload against a target that acknowledges nothing: about 25 jiffies per status message.
knob mute 1
klog_mark
t0=$(uptime_ms)
rmmod otx_mgmt && pass unload-muted || fail unload-muted
t=$(($(uptime_ms) - t0))
check unload-muted-time "$([ $t -ge 180 ] && [ $t -lt 2000 ] && echo bounded || echo "$t ms")" bounded
check unload-muted-log "$(klog_since | grep -c 'otx_mgmt:mbox ack wait failed')" 2
knob mute 0

# A first target message with sequence number 0 is not seen: the carrier stays off.
knob seq0 1
insmod $M/otx_mgmt.ko
wait_for 10 test -e $NET
ip link set mvmgmt0 up
sleep 1
check seq0-not-seen "$(cat $NET/carrier) $(od host_trace | awk '{ print $NF }')" "0 1"
ip link set mvmgmt0 down
rmmod otx_mgmt
knob seq0 0
rmmod octeon_drv && pass unload-stand-in || fail unload-stand-in
