. ./npu.sh
insmod $M/vuvaza_facility.ko
insmod $M/npu_sim_bars.ko
insmod $M/fclt_test.ko
set -- $(npu_devs)
dev0=$1 dev1=$2
echo none > /sys/bus/pci/devices/$dev1/driver_override
klog_mark
echo "1af4 1110" > $DRV/new_id
klog_since
cat /sys/kernel/facility/dump_conf
api handle giu
echo "QELTEST PASS x"
