# mux_bond driven through muxlag_test: transmit by hash parity, drops without a slave, the
# errors of the four calls, the extra ethtool statistics of compatible and incompatible
# slaves, counters kept across a release, the MTU rule, a slave unregistered while enslaved
# and unloading with masters left.
. /opt/qel/testlib.sh
M=/opt/qel/modules
T=/sys/module/muxlag_test/parameters

# The shell runs its own applets before PATH: iproute2's ip by its path.
ip() { /usr/sbin/ip "$@"; }
# t CMD...: one command to muxlag_test, its result.
t() { echo "$*" >$T/ctl && cat $T/ctl_result; }
tx() { cat /sys/class/net/$1/statistics/tx_packets; }
mtu() { cat /sys/class/net/$1/mtu; }
# estats DEV: its ethtool statistics as "name=value" words.
estats() { ethtool -S "$1" | sed -n 's/^ *\([^:]*\): \(.*\)/\1=\2/p' | tr '\n' ' '; }
lowers() { ls /sys/class/net/$1 | sed -n 's/^lower_//p' | tr '\n' ' '; }
is_up() { ip -o link show "$1" | grep -q '[<,]UP[,>]'; }
# sent CMD...: the tx_packets gained by mlt_a, mlt_b and mlt_c while CMD runs.
sent() {
	a=$(tx mlt_a) b=$(tx mlt_b) c=$(tx mlt_c)
	"$@" >/dev/null
	echo "$(($(tx mlt_a) - a)) $(($(tx mlt_b) - b)) $(($(tx mlt_c) - c))"
}

# No IPv6 on the test devices, so every frame they count is ours.
echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6
echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
insmod $M/mux_bond.ko
insmod $M/muxlag_test.ko

# ---- the calls and their errors; transmit by hash parity ----
for f in mlt_a mlt_b mlt_c; do t fake $f 0 >/dev/null; done
klog_mark
check create "$(t create mlt0)" 0
check create-taken "$(t create mlt0)" -17
klog_has create-taken-log "mux_bond: mlt0: can't register netdev!"
check enslave "$(t enslave mlt0 mlt_a) $(t enslave mlt0 mlt_b)" "0 0"
check enslave-twice "$(t enslave mlt0 mlt_a)" -1
check enslave-master "$(t enslave mlt0 mlt0)" -1
check release-not-slave "$(t release mlt0 mlt_c)" -22
check slaves "$(lowers mlt0)" "mlt_a mlt_b "
check down-without-active "$(is_up mlt0 || echo down)" down
ip link set mlt_a up
ip link set mlt_b up
check up-with-active "$(is_up mlt0 && echo up)" up
check parity-even "$(sent t xmit mlt0 6 0 2)" "6 0 0"
check parity-odd "$(sent t xmit mlt0 6 1 2)" "0 6 0"
check enslave-third "$(t enslave mlt0 mlt_c)" 0
ip link set mlt_c up
check three-first-two "$(sent t xmit mlt0 10 0)" "5 5 0"
ip link set mlt_a down
check refill-after-down "$(sent t xmit mlt0 10 0)" "0 5 5"
ip link set mlt_a up
check destroy-with-slaves "$(t destroy mlt0)" -22
check destroy-kept "$(ls -d /sys/class/net/mlt0)" /sys/class/net/mlt0

# Readers of the master's counters racing each other must not count a slave's frames twice.
t race mlt0 20000 >/dev/null
check stats-concurrent "$(tx mlt0)" "$(($(tx mlt_a) + $(tx mlt_b) + $(tx mlt_c)))"

# ---- counters survive a release; a slave unregistered while enslaved ----
before=$(tx mlt0)
a=$(tx mlt_a)
check release "$(t release mlt0 mlt_a)" 0
check release-gone "$(lowers mlt0)" "mlt_b mlt_c "
check release-kept "$(tx mlt0)" "$before"
t xmit mlt_a 3 0 >/dev/null
t xmit mlt0 4 0 >/dev/null
check release-then "$(tx mlt0) $(tx mlt_a)" "$((before + 4)) $((a + 3))"
klog_mark
before=$(tx mlt0)
check unregister-slave "$(t unfake mlt_c)" 0
check unregister-released "$(lowers mlt0)" "mlt_b "
check unregister-kept "$(tx mlt0)" "$before"
b=$(tx mlt_b)
t xmit mlt0 4 1 >/dev/null
check unregister-one-left "$(($(tx mlt_b) - b))" 4
check destroy "$(t release mlt0 mlt_b) $(t destroy mlt0) $(ls /sys/class/net | grep -c '^mlt0$')" "0 0 0"

# ---- no active slave: dropped and counted ----
t create mlt1 >/dev/null
ip link set mlt1 up
check drop-xmit "$(t xmit mlt1 5 0)" 0
check drop-counted "$(cat /sys/class/net/mlt1/statistics/tx_dropped) $(estats mlt1)" \
	"5 mux_bond_dropped_pkts=5 "

# ---- extra ethtool statistics ----
t fake mlt_s1 3 x >/dev/null
t fake mlt_s2 2 x >/dev/null
t fake mlt_s3 3 y >/dev/null
t fake mlt_s4 3 x >/dev/null
for i in 0 1 2; do t stat mlt_s1 $i $((10 * (i + 1))) >/dev/null; t stat mlt_s4 $i 100 >/dev/null; done
t create mlt2 >/dev/null
klog_mark
check stats-enslave "$(for s in 1 2 3 4; do t enslave mlt2 mlt_s$s; done | tr '\n' ' ')" "0 0 0 0 "
klog_has stats-count-differs "mux_bond: mlt_s2 ethtool stats isn't compatible"
klog_has stats-names-differ "mux_bond: mlt_s3 ethtool stats isn't compatible"
check_lacks stats-compatible "$(klog_since)" "mlt_s[14] ethtool stats"
check stats-names "$(estats mlt2)" "mux_bond_dropped_pkts=0 x_stat0=0 x_stat1=0 x_stat2=0 "
t stat mlt_s1 0 11 >/dev/null
t stat mlt_s1 2 33 >/dev/null
t stat mlt_s2 0 500 >/dev/null
t stat mlt_s3 0 700 >/dev/null
t stat mlt_s4 0 105 >/dev/null
check stats-summed "$(estats mlt2)" "mux_bond_dropped_pkts=0 x_stat0=6 x_stat1=0 x_stat2=3 "
t stat mlt_s1 0 20 >/dev/null
t release mlt2 mlt_s1 >/dev/null
t stat mlt_s1 0 99 >/dev/null
check stats-kept-after-release "$(estats mlt2)" "mux_bond_dropped_pkts=0 x_stat0=15 x_stat1=0 x_stat2=3 "
# A slave whose count changes is not read meanwhile (and not overrun).
t count mlt_s4 5 >/dev/null
t stat mlt_s4 1 107 >/dev/null
check stats-count-changed "$(estats mlt2)" "mux_bond_dropped_pkts=0 x_stat0=15 x_stat1=0 x_stat2=3 "
t count mlt_s4 3 >/dev/null
check stats-count-back "$(estats mlt2)" "mux_bond_dropped_pkts=0 x_stat0=15 x_stat1=7 x_stat2=3 "

t fake mlt_n0 0 >/dev/null
t fake mlt_n1 2 z >/dev/null
t create mlt3 >/dev/null
klog_mark
t enslave mlt3 mlt_n0 >/dev/null
klog_has stats-first-without "mux_bond: first mux mlt_n0 does not support ethtool stats"
check stats-none "$(estats mlt3)" "mux_bond_dropped_pkts=0 "
t enslave mlt3 mlt_n1 >/dev/null
check stats-later-fixes "$(estats mlt3)" "mux_bond_dropped_pkts=0 z_stat0=0 z_stat1=0 "

# ---- MTU follows the active slaves ----
t fake mlt_m1 0 x 9000 >/dev/null
t fake mlt_m2 0 x 4000 >/dev/null
ip link set mlt_m1 mtu 3000
ip link set mlt_m2 mtu 2000
t create mlt4 >/dev/null
t enslave mlt4 mlt_m1 >/dev/null
t enslave mlt4 mlt_m2 >/dev/null
ip link set mlt_m1 up
ip link set mlt_m2 up
maxmtu() { ip -d link show "$1" | grep -o 'maxmtu [0-9]*'; }
check mtu-smallest "$(mtu mlt4) $(maxmtu mlt4)" "2000 maxmtu 4000"
ip link set mlt_m1 mtu 1800
check mtu-slave-lower "$(mtu mlt4)" 1800
ip link set mlt_m1 mtu 2500
check mtu-slave-higher-kept "$(mtu mlt4)" 1800
ip link set mlt_m2 down
check mtu-after-down "$(mtu mlt4) $(maxmtu mlt4)" "2500 maxmtu 9000"
ip link set mlt_m1 mtu 2600
check mtu-only-active "$(mtu mlt4)" 2600

# ---- transmit cost, for make bench (reported, not checked) ----
t fake mlt_b1 0 >/dev/null
t fake mlt_b2 0 >/dev/null
t create mlt5 >/dev/null
t enslave mlt5 mlt_b1 >/dev/null
t enslave mlt5 mlt_b2 >/dev/null
ip link set mlt_b1 up
ip link set mlt_b2 up
set -- $(t bench mlt5 mlt_b1 20000)
[ $# = 2 ] && [ "$2" -gt 0 ] &&
	echo "mux bench: transmit through the master $1 ns/frame vs $2 (slave directly):" \
		"$(awk "BEGIN{printf \"%.2f\", $1/$2}")x"

# ---- unload with masters left ----
ip link add md0 type dummy
ip link add md1 type dummy
t create mlt9 >/dev/null
check unload-enslave "$(t enslave mlt9 md0) $(t enslave mlt9 md1)" "0 0"
ip link set md0 up
ip link set md1 up
klog_mark
rmmod muxlag_test && pass unload-test-module || fail unload-test-module
check unload-fakes-released "$(lowers mlt2) $(lowers mlt3)" " "
rmmod mux_bond && pass unload || fail unload
klog_has unload-log "mux_bond: mux_lag still registered devices will be removed"
check unload-masters-gone "$(ls /sys/class/net | grep -c '^mlt')" 0
check unload-slaves-freed "$(ip -o link show md0 | grep -c master) $(ip -o link show md1 | grep -c master)" "0 0"
check unload-slaves-usable "$(ip link del md0 && ip link del md1 && echo ok)" ok
