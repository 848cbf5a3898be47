# The host-to-target doorbell worker of vuvaza_facility: doorbells published late, one never
# published and one at an address outside the target registers.
. ./npu.sh
insmod $M/vuvaza_facility.ko
insmod $M/npu_sim_bars.ko
insmod $M/fclt_test.ko
dev0=$(npu_devs)
remain() { sed -n 's/^h2t dbell worker remain run # //p' /sys/kernel/facility/dump_conf; }

# Until the NPU sets the published bit the worker waits without using up its runs.
sim 0 $CMD_SCENARIO $SC_DEFER_PUBLISH >/dev/null
echo "1af4 1110" >$DRV/new_id
klog_mark
check unpublished-send "$(api send 4 0)" -11
klog_has unpublished-message "facility giu dbell 0 is not set"
sleep 3
check unpublished-runs-not-counted "$(remain)" 60
sim 0 $CMD_PUBLISH 0 >/dev/null
if wait_klog "facility finished setting all 5 Host => Target doorbells" 3; then
	pass published-late
else
	fail published-late
fi
check published-send "$(api send 4 0)" 0
sleep 0.2
check published-ring "$(sim 0 $CMD_RINGS 1)" 1
echo $dev0 >$DRV/unbind

# "giu" doorbell 3 never comes and doorbell 2 points past BAR4: the worker fills the others,
# refuses the bad address and gives up after its 60 passes.
sim 0 $CMD_SCENARIO $((SC_MISSING_DBELL | SC_BAD_DBELL)) >/dev/null
klog_mark
echo $dev0 >$DRV/bind
if wait_klog "facility giu dbell 2 address 0x1000 outside target registers" 3; then
	pass bad-address-refused
else
	fail bad-address-refused
fi
check partial-send-published "$(api send 4 1)" 0
check partial-send-rpc "$(api send 3 0)" 0
check partial-send-bad-address "$(api send 4 2)" -11
check partial-send-missing "$(api send 4 3)" -11
sleep 0.2
check partial-rings "$(sim 0 $CMD_RINGS 0) $(sim 0 $CMD_RINGS 2) $(sim 0 $CMD_RINGS 3)" "1 1 0"
r=$(remain)
[ "$r" -lt 60 ] && [ "$r" -gt 0 ] && pass worker-counts-down || fail worker-counts-down "remain $r"
if wait_klog "h2t dbell worker stopped, missing 2 total dbells 5" 75; then
	pass worker-gives-up
else
	fail worker-gives-up "remain $(remain)"
fi
check worker-stopped-runs "$(remain)" 0
check still-unpublished "$(api send 4 3)" -11

# A user still holding a doorbell interrupt when the function is unbound: the release frees
# it with one warning naming it, and the user's own free afterwards succeeds.
check held-irq-request "$(api req 4 1)" 0
klog_mark
echo $dev0 >$DRV/unbind
klog_has held-irq-freed "giu-db1 still requested at release, freed"
check held-irq-one-warning "$(klog_since | grep -c 'still requested')" 1
check held-irq-late-free "$(api free 4 1)" 0
check held-irq-no-conf "$(api free 4 1)" -11
echo $dev0 >$DRV/bind
check held-irq-after-rebind "$(api req 4 1) $(api free 4 1)" "0 0"
klog_mark
rmmod fclt_test && rmmod vuvaza_facility && rmmod npu_sim_bars && pass unload || fail unload
klog_has unload-releases "Facility released"
