# vuvaza_facility against the simulated NPU: two ivshmem devices, the first with the five
# MSI-X vectors the driver needs, the second with four.
. ./npu.sh
insmod $M/vuvaza_facility.ko
insmod $M/npu_sim_bars.ko
insmod $M/fclt_test.ko
set -- $(npu_devs)
dev0=$1 dev1=$2
echo none >/sys/bus/pci/devices/$dev1/driver_override

check api-before-bind "$(api handle giu)" -11

# The driver waits for the barmap; look-ups answer -EAGAIN meanwhile.
sim 0 $CMD_SCENARIO $SC_HOLD >/dev/null
klog_mark
echo "1af4 1110" >$DRV/new_id &
binder=$!
if wait_klog "NPU barmap not configured, waiting..." 10; then pass wait-barmap; else fail wait-barmap; fi
check api-while-waiting "$(api handle giu)" -11
klog_has conf-not-done-message "facility conf not done"
[ -e /sys/kernel/facility ] && fail no-sysfs-while-waiting || pass no-sysfs-while-waiting
# A second function probed meanwhile fails its look-up and must leave the first one's
# configuration alone; once that is done the second function shares it.
echo >/sys/bus/pci/devices/$dev1/driver_override
echo $dev1 >$DRV/bind 2>/dev/null && fail second-function-early "bind succeeded"
klog_has second-function-early "Failed to obtain facility handle"
sim 0 $CMD_RELEASE 0 >/dev/null
wait $binder
[ -e $DRV/$dev0 ] && pass bind || fail bind
[ -e $DRV/$dev1 ] && pass second-function-bind || fail second-function-bind
klog_has second-function-shares "mv_conf_init called once"
for l in "probing Vuvaza PCI device" "PCI memory bars are 0x17" "found barmap version 0x5" \
	"Target cookie found, waiting for handshake" "Target init done, continue..." \
	"BAR4 virt"; do
	klog_has "bind-log: $l" "$l"
done

if wait_klog "facility finished setting all 5 Host => Target doorbells" 5; then
	pass h2t-worker-finished
else
	fail h2t-worker-finished
fi
check dump-conf-mode "$(stat -c %a /sys/kernel/facility/dump_conf)" 400
cat /sys/kernel/facility/dump_conf >/tmp/dump
if head -n "$(wc -l <dump_conf.head)" /tmp/dump | cmp -s - dump_conf.head; then
	pass dump-conf-compile-time
else
	fail dump-conf-compile-time
	cat /tmp/dump
fi
while read -r re; do
	grep -qE "$re" /tmp/dump || fail dump-conf-line "$re"
done <dump_conf.lines
pass dump-conf-run-time
check dump-conf-counts "$(grep -cE '^[0-9]\) type ' /tmp/dump) $(grep -cE '^[0-9]\) .* : type ' /tmp/dump)" "5 5"

# Look-ups: exact names only.
klog_mark
while read -r a b c want; do
	want=$(echo "$want" | sed "s/__DEV0__/$dev0/")
	check "api: $a $b $c" "$(api $a $b $c)" "$want"
done <<'T'
handle ctrl - 0
handle mvmgmt - 1
handle nwa - 2
handle rpc - 3
handle giu - 4
handle GIU - -2
handle gi - -2
handle giux - -2
handle - - -2
multi 0 giu 4
multi 1 giu -2
count - - 1
hostmem - - -38
map 0 - 0 mapped 0x1000
map 1 - 0 mapped 0x80000
map 4 - 0 mapped 0x10000
map 5 - -2 null 0x0
map -1 - -2 null 0x0
dmadev 4 - 0 __DEV0__
vfoff 0 - -19 0x0
ndb 4 0 0 4
ndb 4 1 0 4
ndb 1 0 0 1
ndb 1 1 0 0
ndb 0 0 0 0
ndb 0 1 0 0
ndb 4 2 -22 0
msi 4 2 0 3
msi 1 0 0 0
msi 4 4 -22 0
send 1 0 -22
T
klog_has not-found-message "facility GIU not found"
klog_has host-mem-message "API not supported on Host"
klog_has no-sriov-message "SR-IOV capability extension not found!"
klog_has msi-invalid-message "facility giu dbell 4 invalid"
klog_has send-invalid-message "facility mvmgmt dbell 0 invalid"

# Host to target: "giu" doorbell 1 is published entry 2; the simulator counts the write.
check send-giu "$(api send 4 1)" 0
sleep 0.2
check sim-saw-ring "$(sim 0 $CMD_RINGS 2)" 1

# Target to host: vector 2 is "giu" doorbell 1; requested interrupts stay off until enabled.
klog_mark
check irq-request "$(api req 4 1)" 0
klog_has irq-request-log "giu-db1 request_irq = "
sim 0 $CMD_RAISE 2 >/dev/null
sleep 0.3
check irq-off-until-enabled "$(api irqs 4 1)" 0
check irq-enable "$(api enable 4 1)" 0
sim 0 $CMD_RAISE 2 >/dev/null
sleep 0.3
n=$(api irqs 4 1)
[ "$n" -ge 1 ] && pass irq-fires || fail irq-fires "count $n"
# The simulator answers a host doorbell on its paired vector: a full round trip.
api send 4 1 >/dev/null
sleep 0.3
check irq-round-trip "$(api irqs 4 1)" $((n + 1))
check irq-disable "$(api disable 4 1)" 0
sim 0 $CMD_RAISE 2 >/dev/null
sleep 0.3
check irq-stays-off "$(api irqs 4 1)" $((n + 1))
check irq-nosync "$(api nosync 4 1)" 0
api enable 4 1 >/dev/null
api enable 4 1 >/dev/null
sim 0 $CMD_RAISE 2 >/dev/null
sleep 0.3
[ "$(api irqs 4 1)" -gt $((n + 1)) ] && pass irq-enable-nests || fail irq-enable-nests
klog_mark
while IFS='|' read -r cmd want; do
	check "irq-api: $cmd" "$(api $cmd)" "$want"
done <<'T'
req 4 4|-22
enable 1 1|-22
req 9 0|-2
msi 4 1|0 2
free 4 1|0
T
klog_has irq-invalid-message "Invalid dbell 4 for facility giu"
klog_has free-log "free_irq = "

# Heartbeat: the host sets bit 3 again within a second and never clears a bit.
sim 0 $CMD_CLEAR_FLAGS 8 >/dev/null
i=0
while [ $i -lt 20 ] && [ $(($(sim 0 $CMD_FLAGS 0) & 8)) = 0 ]; do
	sleep 0.1
	i=$((i + 1))
done
check heartbeat "$(sim 0 $CMD_FLAGS 0) $([ $i -lt 20 ] && echo within-2s)" "15 within-2s"

# DMA: the simulator reads a coherent buffer of the facility's DMA device at its address.
set -- $(api dma 0x5a5aa5a5)
if [ "$1" = 0 ]; then
	check dma-visible "$(printf '%#x' "$(sim 0 $CMD_RAM_READ $2)")" 0x5a5aa5a5
else
	fail dma-visible "dma buffer: $*"
fi
api dmafree >/dev/null

# The second function leaves the shared configuration alone when it goes.
echo $dev1 >$DRV/unbind
check second-function-remove-keeps-conf "$(api handle giu) $(test -e /sys/kernel/facility/dump_conf && echo sysfs)" "4 sysfs"

klog_mark
echo $dev0 >$DRV/unbind
klog_has release-log "Facility released"
klog_has remove-log "Vuvaza PCI device removed"
check released "$(api handle giu) $(test -e /sys/kernel/facility && echo sysfs)" "-11 "

# bind_fails NAME SCENARIO DEVICE MESSAGE...: the probe fails with these messages and
# leaves no configuration behind.
bind_fails() {
	name=$1 sc=$2 dev=$3
	shift 3
	[ "$sc" = - ] || sim 0 $CMD_SCENARIO $sc >/dev/null
	klog_mark
	echo $dev >$DRV/bind 2>/dev/null && fail "$name" "bind succeeded"
	for m in "$@"; do klog_has "$name: $m" "$m"; done
	check "$name: no conf" "$(api handle giu) $(test -e /sys/kernel/facility && echo sysfs)" "-11 "
}
bind_fails version-mismatch $SC_BAD_VERSION $dev0 \
	"NPU barmap version mismatch got 0x10005, want 0x5" "mv_facility_conf_init Failed err -14"
bind_fails no-cookie $SC_NO_COOKIE $dev0 "target cookie is missing"
bind_fails no-ctrl-entry $SC_NO_CTRL $dev0 "skipping facility 0 not in barmap" \
	"target cookie is missing" "mv_facility_conf_init Failed err -14"
bind_fails short-ctrl $SC_SHORT_CTRL $dev0 "target cookie is missing"
sim 0 $CMD_SCENARIO 0 >/dev/null
bind_fails fewer-vectors - $dev1 "t2h 5 dbell unavailable, err -28" \
	"facility_t2h_dbell_init failed -14" "mv_facility_conf_init Failed err -14"

# Entries the host cannot use: a facility without one, a window outside its mapping.
sim 0 $CMD_SCENARIO $((SC_NO_NWA | SC_BAD_WINDOW)) >/dev/null
klog_mark
echo $dev0 >$DRV/bind
klog_has no-entry-warning "skipping facility 2 not in barmap"
klog_has bad-window-warning "facility 1 window [offset=1000, size=103000] outside BAR2 map"
check no-entry-found "$(api handle nwa)" 2
check no-entry-map "$(api map 2)" "0 null 0x0"
check bad-window-map "$(api map 1)" "0 null 0x0"
echo $dev0 >$DRV/unbind

# Without BAR4 the set-up stops at the target registers.
sim 0 $CMD_SCENARIO 0 >/dev/null
rmmod npu_sim_bars
insmod $M/npu_sim_bars.ko no_bar4=1
bind_fails no-bar4 - $dev0 "PCI memory bars are 0x7" "Facility map trgt reg 0@0x0 on bar4 failed" \
	"mv_facility_conf_init Failed err -12"

# Clean unload with the function bound.
rmmod npu_sim_bars
insmod $M/npu_sim_bars.ko
echo $dev0 >$DRV/bind
[ -e $DRV/$dev0 ] && pass rebind || fail rebind
klog_mark
rmmod fclt_test && rmmod vuvaza_facility && rmmod npu_sim_bars && pass unload || fail unload
klog_has unload-releases "Facility released"
[ -e /sys/kernel/facility ] && fail unload-sysfs-gone || pass unload-sysfs-gone
