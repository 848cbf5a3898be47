# phys_port on the stand-in host NIC "mv-pcimux" with the test backend: names and slots,
# the port tag both ways, backend tables, the "pport" link type, the notifier, open and
# stop, receive filters, ethtool, IPsec state add and module unload.
. ./pport.sh
FILL=$(hexseq 192 255)
# No IPv6 multicast groups on the pports, so the filter counts below are ours alone.
echo 1 >/proc/sys/net/ipv6/conf/all/disable_ipv6
echo 1 >/proc/sys/net/ipv6/conf/default/disable_ipv6
klog_mark
insmod $M/phys_port.ko
klog_has load-banner "phys_port: Physical Port (PPORT) Support v0.1"
check config-mode "$(stat -c %a /proc/net/pport/config)" 600
check config-header "$(head -n 2 /proc/net/pport/config)" "$(printf 'PORT Dev name\t | PORT_ID\nName-Type: PPORT_NAME_TYPE_PLUS_ALPHA_NUM')"
insmod $M/pport_muxnic.ko
insmod $M/pport_testbe.ko
ip link set mv-pcimux mtu 9000 up

# ---- names, slots, look-ups ----
while read -r id want; do
	check "make $id" "$(tb make mv-pcimux $id)" "$want"
done <<'T'
0x8341 0
0xc341 0
0x0005 0
0x0085 0
0x8342 0
0x0105 -17
0x8341 -17
T
for n in pport_l1s2p3 pport_l1s2t3 pport_l5 pport_l133 pport_l2s2p3; do
	check "name $n" "$(ipr link show $n)" 0
done
check find-collided "$(tb find mv-pcimux 0x0105)" none
check find-0x85 "$(tb find mv-pcimux 0x0085)" pport_l133
check tag "$(tb tag pport_l1s2t3)" "0 c341"
check tag-not-pport "$(tb tag mv-pcimux)" "-19 0"
check realdev "$(tb realdev pport_l5)" "mv-pcimux 5"
check uses-dev "$(tb uses mv-pcimux)" 1
check kernel-pport-mtu "$(cat /sys/class/net/pport_l5/mtu)" 1500
check derived-address "$(cat /sys/class/net/pport_l5/address)" 02:00:00:00:10:03
check iflink "$(cat /sys/class/net/pport_l5/iflink)" "$(ip -o link show mv-pcimux | cut -d: -f1)"
check_has proc-config-line "$(cat /proc/net/pport/config)" '^pport_l5 +\| 0005  \| mv-pcimux$'
check proc-dev-mode "$(stat -c %a /proc/net/pport/pport_l5)" 600
check_has proc-dev-head "$(cat /proc/net/pport/pport_l5)" '^pport_l5  VID: 0005	 dev->priv_flags: [0-9a-f]+$'
check_has proc-dev-parent "$(cat /proc/net/pport/pport_l5)" '^Parent Device: mv-pcimux$'

# ---- transmit: tag, filler, control block ----
ip link set pport_l5 up
ADDR5=$(cat /sys/class/net/pport_l5/address | tr -d :)
FRAME60=ffffffffffff${ADDR5}88b5$(hexseq 14 59)
check tx "$(nic tx pport_l5 60)" 0
check tx-tagged "$(nic last)" "126 abbacafe 66 0005${FILL}${FRAME60}"
check tx-shared "$(nic tx pport_l5 60 shared)" "0 users=1 len=60"
check tx-shared-tagged "$(nic last)" "126 abbacafe 66 0005${FILL}${FRAME60}"
check tx-no-headroom "$(nic tx pport_l5 60 tight)" 0
check tx-no-headroom-tagged "$(nic last)" "126 abbacafe 66 0005${FILL}${FRAME60}"
tb hooks 0 4 >/dev/null
nic tx pport_l5 60 >/dev/null
check tx-hook-4 "$(nic last)" "126 abbacafe 66 0005$(hexseq 192 251)eeeeeeee${FRAME60}"
tb hooks 0 65 >/dev/null
check tx-hook-refuses "$(nic tx pport_l5 60)" 0
tb hooks off >/dev/null
check nic-refused-none "$(nic count)" "4 0"
check sw-tx "$(estat pport_l5 sw_good_pkts_sent) $(estat pport_l5 sw_good_octets_sent) $(estat pport_l5 sw_tx_drop)" "4 240 1"

# ---- receive: the right pport, each result, what is counted ----
BODY=${ADDR5}02000000000188b5$(hexseq 14 59)
check rx-deliver "$(nic rx 0005${FILL}${BODY})" "0 dev=pport_l5 proto=0x88b5 len=46"
check rx-unknown-id "$(nic rx 0006${FILL}${BODY})" -1
check rx-pport-down "$(nic rx 8341${FILL}${BODY})" -1
check rx-collided-id "$(nic rx 0105${FILL}${BODY})" -1
check rx-too-short "$(nic rx 0005${FILL}${ADDR5}0200)" -1
check rx-tag-only "$(nic rx 0005)" -1
while read -r rxret want; do
	tb hooks $rxret 0 >/dev/null
	check "rx-hook $rxret" "$(nic rx 0005${FILL}${BODY})" "$want"
done <<'T'
64 0 dev=pport_l5 proto=0x88b5 len=46
0 0 dev=pport_l5 proto=0x88b5 len=46
-115 1
65 -1
-1 -1
T
tb hooks off >/dev/null
check_has rx-hook-sees-meta "$(trace)" '^hook_rx pport_l5 124$'
check sw-rx "$(estat pport_l5 sw_good_pkts_received) $(estat pport_l5 sw_good_octets_received)" "3 180"

# The cost of the frame path against its floor, for make bench (reported, not checked).
b=$(nic bench pport_l5 20000)
set -- $b
[ $# = 4 ] && [ "$2" -gt 0 ] && [ "$4" -gt 0 ] &&
	echo "pport bench: receive hook $1 ns/frame vs $2 (free only): $(awk "BEGIN{printf \"%.2f\", $1/$2}")x;" \
		"transmit $3 ns/frame vs $4 (host NIC directly): $(awk "BEGIN{printf \"%.2f\", $3/$4}")x"

# ---- table choice ----
check no-table-stats "$(estat pport_l5 good_octets_received) $(estat pport_l5 good_octets_sent)" "0 0"
check no-table-mtu "$(ipr link set pport_l5 mtu 1400)" 0
check no-table-addr "$(ipr link set pport_l5 address 02:00:00:00:33:01)" 0
ip link set pport_l5 down
check no-table-down "$(cat /sys/class/net/pport_l5/operstate)" down
tb def own >/dev/null
trace >/dev/null
ip link set pport_l133 mtu 1400
check def-table "$(trace)" "mtu_set 85 1400"
check own-part "$(tb own mv-pcimux 0x85 part)" 0
ip link set pport_l133 mtu 1300
check own-missing-slot-skipped "$(trace)" ""
check unown "$(tb unown mv-pcimux 0x85)" 0
ip link set pport_l133 mtu 1200
check back-to-def "$(trace)" "mtu_set 85 1200"
tb def none >/dev/null

# ---- register_pport_hw_ops ----
ip link set pport_l5 up
klog_mark
check own-while-up "$(tb own mv-pcimux 5 own)" -13
klog_has own-while-up-log "Can't register hw_ops in admin=IFF_UP"
ip link set pport_l5 down
check own-unknown-id "$(tb own mv-pcimux 0x77 own)" -22
tb val mac 0x33 >/dev/null
tb val features 0x300000000 >/dev/null
trace >/dev/null
check own "$(tb own mv-pcimux 0x85 own)" 0
check own-order "$(trace | tr '\n' ';')" "max_mac_filter_get 85;mac_get 85;max_mtu_get 85;get_features 85;set_features 85 3;"
check own-address "$(cat /sys/class/net/pport_l133/address)" 02:00:00:00:20:33
check own-max-mtu "$(ip -d link show pport_l133 | grep -o 'maxmtu [0-9]*')" "maxmtu 9000"
check_has own-csum-switchable "$(ethtool -k pport_l133)" '^rx-checksumming: on$'
check_has own-csum-tx "$(ethtool -k pport_l133)" '^	tx-checksum-ip-generic: on$'
ip link set pport_l133 address 02:00:00:00:44:01
tb val mac 0x34 >/dev/null
tb val max_mtu 68 >/dev/null
tb val features 0 >/dev/null
klog_mark
check own-again "$(tb own mv-pcimux 0x85 own)" 0
check own-keeps-set-address "$(cat /sys/class/net/pport_l133/address)" 02:00:00:00:44:01
klog_has own-max-mtu-68 "Invalid HW max_mtu, max_mtu set to 9000"
tb val max_mtu 69 >/dev/null
tb own mv-pcimux 0x85 own >/dev/null
check own-max-mtu-69 "$(ip -d link show pport_l133 | grep -o 'maxmtu [0-9]*')" "maxmtu 69"
tb val max_mtu 9000 >/dev/null
tb val features 4 >/dev/null
klog_mark
check own-bad-features "$(tb own mv-pcimux 0x85 own)" -14
klog_has own-bad-features-log "phys_port: pport_hw_get_features returned invalid mask: 0x4"
tb val features 0 >/dev/null
for slot in mac_get link_modes_get_supported max_mac_filter_get get_features; do
	tb ret $slot -5 >/dev/null
	check "own-fails $slot" "$(tb own mv-pcimux 0x85 own)" -14
	tb ret $slot 0 >/dev/null
done
tb val max_mtu 9600 >/dev/null
check own-final "$(tb own mv-pcimux 0x85 own)" 0
while read -r key val want; do
	check "devdata $key $val" "$(tb devdata pport_l133 $val $key 77)" "$want"
done <<'T'
1 set 0 77
1 get 0 77
2 set -22 77
0 get 0 12345
T
check devdata-not-pport "$(tb devdata mv-pcimux get 1)" "-19 12345"

# ---- open and stop ----
trace >/dev/null
ip link set pport_l133 up
check open-order "$(trace | grep -E "^(mtu_set|mac_set|state_set)" | tr '\n' ';')" "mtu_set 85 1200;mac_set 85 02:00:00:00:44:01;state_set 85 1;"
uc_before=$(nic uc)
check_has open-real-uc "$uc_before" '02:00:00:00:44:01'
tb ret mac_set -5 >/dev/null
check mac-backend-fails "$(ipr link set pport_l133 address 02:00:00:00:66:01)" 2
check mac-backend-fails-real-uc "$(nic uc)" "$uc_before"
tb ret mac_set 0 >/dev/null
check mac-change "$(ipr link set pport_l133 address 02:00:00:00:66:01)" 0
check mac-change-real-uc "$(nic uc | grep -c '02:00:00:00:66:01') $(nic uc | grep -c '02:00:00:00:44:01')" "1 0"
ip link set pport_l133 address 02:00:00:00:44:01
trace >/dev/null
ip link set pport_l133 down
check stop-order "$(trace | grep -E "^(mtu_set|mac_set|state_set)" | tr '\n' ';')" "state_set 85 2;state_set 85 0;"
ip link set pport_l133 promisc on
prom() { ip -d link show mv-pcimux | grep -o 'promiscuity [0-9]*'; }
before=$(prom)
tb ret mtu_set -5 >/dev/null
check open-mtu-fails "$(ipr link set pport_l133 up)" 2
check open-fail-undone "$(prom)" "$before"
tb ret mtu_set 0 >/dev/null
ip link set pport_l133 up
check open-promisc "$(prom)" "promiscuity $((${before#promiscuity } + 1))"
check_has open-backend-promisc "$(trace)" '^promisc_set 85 1$'
ip link set pport_l133 down
check stop-promisc "$(prom)" "$before"
ip link set pport_l133 promisc off
klog_mark
check mtu-above-parent "$(ipr link set pport_l133 mtu 9001)" 2
klog_has mtu-above-parent-log "mtu can't be above parent dev mtu:9000"
tb ret mtu_set -5 >/dev/null
check mtu-backend-fails "$(ipr link set pport_l133 mtu 1000)" 2
tb ret mtu_set 0 >/dev/null

# ---- receive filters: limits 32 / 16 / 16 ----
# The pport's multicast list also holds the IPv4 all-hosts group once it is up.
ip link set pport_l133 up
sleep 0.5
trace >/dev/null
i=1
while [ $i -le 15 ]; do
	bridge fdb add 02:00:00:00:55:$(printf %02x $i) dev pport_l133 self permanent
	ip maddr add 01:00:5e:00:01:$(printf %02x $i) dev pport_l133
	i=$((i + 1))
done
sleep 0.5
t=$(trace)
check filters-mc-count "$(ip maddr show dev pport_l133 | grep -c 'link  01:00:5e')" 16
check filters-uc "$(printf '%s\n' "$t" | grep -c '^uc_filter_add 85')" 15
check filters-mc "$(printf '%s\n' "$t" | grep -c '^mc_filter_add 85 01:00:5e:00:01')" 15
check_lacks filters-fit "$t" '^(promisc_set|allmulti_set) 85 1$'
bridge fdb add 02:00:00:00:55:10 dev pport_l133 self permanent
sleep 0.5
check_has filters-16th-uc-promisc "$(trace)" '^promisc_set 85 1$'
bridge fdb del 02:00:00:00:55:10 dev pport_l133 self permanent
sleep 0.5
check_has filters-back "$(trace)" '^promisc_set 85 0$'
# While promiscuous the filters stay as they are; two addresses go meanwhile.
ip link set pport_l133 promisc on
bridge fdb del 02:00:00:00:55:01 dev pport_l133 self permanent
bridge fdb del 02:00:00:00:55:02 dev pport_l133 self permanent
sleep 0.5
trace >/dev/null
ip link set pport_l133 promisc off
sleep 0.5
check filters-one-stale-per-run "$(trace | grep '^uc_filter_delete')" "uc_filter_delete 85 02:00:00:00:55:01"
ip link set pport_l133 allmulticast on
sleep 0.5
t=$(trace)
check filters-second-stale "$(printf '%s\n' "$t" | grep '^uc_filter_delete')" "uc_filter_delete 85 02:00:00:00:55:02"
check_has filters-allmulti "$t" '^allmulti_set 85 1$'
ip link set pport_l133 allmulticast off

# ---- statistics ----
check stats64-rx "$(cat /sys/class/net/pport_l133/statistics/rx_packets)" 332
check stats64-tx-bytes "$(cat /sys/class/net/pport_l133/statistics/tx_bytes)" 131
check stats64-tx-dropped "$(cat /sys/class/net/pport_l133/statistics/tx_dropped)" 213
check_has proc-dev-stats "$(cat /proc/net/pport/pport_l133)" '^ +total frames received +332$'
check stats-count "$(ethtool -S pport_l133 | grep -c ': ')" 38
check stats-hw "$(estat pport_l133 good_octets_received) $(estat pport_l133 good_octets_sent)" "1000 1031"
tb stats on >/dev/null
check stats-extra "$(ethtool -S pport_l133 | grep -c ': ') $(estat pport_l133 extra_one) $(estat pport_l133 extra_two)" "40 7 8"
tb stats bad >/dev/null
check stats-extra-failing "$(estat pport_l133 extra_one) $(estat pport_l133 extra_two)" "0 0"
tb stats off >/dev/null
tb ret get_ethtool_stats -5 >/dev/null
klog_mark
check stats-hw-fails "$(estat pport_l133 good_octets_received)" 0
klog_has stats-hw-fails-log "phys_port: fail get stats for port 133"
tb ret get_ethtool_stats 0 >/dev/null

# ---- ethtool ----
i=$(ethtool -i pport_l133)
check_has drvinfo-driver "$i" '^driver: Physical Port \(PPORT\) Support$'
check_has drvinfo-version "$i" '^version: 0.1$'
check_has drvinfo-fw "$i" '^firmware-version: N/A$'
check_has msglevel "$(ethtool pport_l133)" 'Current message level: 0x00000004'
check_has pause "$(ethtool -a pport_l133 | tr -s '\t ' ' ')" '^RX: on$'
check_has fec "$(ethtool --show-fec pport_l133)" 'Active FEC encoding: RS'
check_has ts-info "$(ethtool -T pport_l133)" 'PTP Hardware Clock: none'
m=$(ethtool -m pport_l133 hex on offset 0 length 4 2>&1)
check_has module-eeprom-flat "$m" '0x0000:[[:space:]]*00 01 04 03'
trace >/dev/null
ethtool -p pport_l133 1
check identify "$(trace | grep set_phys_id | tail -n 1)" "set_phys_id 85 0"

# ---- link state and link settings ----
# The link work runs 1 s after open, then every 0.5 s.
sleep 1.5
check carrier-on "$(carrier pport_l133)" 1
klog_base=0 klog_has link-up-log "pport_l133: link up"
trace >/dev/null
e=$(ethtool pport_l133)
check_has ksettings-speed "$e" 'Speed: 10000Mb/s'
check ksettings-rate-limited "$(trace | grep -c '^link_ksettings_get')" 1
check ksettings-half-refused "$(fails ethtool -s pport_l133 speed 1000 duplex half autoneg off)" 1
check ksettings-autoneg-unsupported "$(fails ethtool -s pport_l133 speed 10000 duplex full autoneg on)" 1
ip link set pport_l133 down
tb val supported 0x1040 >/dev/null
tb own mv-pcimux 0x85 own >/dev/null
ip link set pport_l133 up
sleep 1.5
trace >/dev/null
ethtool -s pport_l133 speed 10000 duplex full autoneg on
t=$(trace)
check_has ksettings-10g-sent "$t" '^link_ksettings_set 85 0 10000 1$'
check_has ksettings-down-first "$(printf '%s\n' "$t" | grep -B1 '^link_ksettings_set' | head -n 1)" '^state_set 85 2$'
tb val up 0 >/dev/null
sleep 1
check carrier-off "$(carrier pport_l133)" 0
trace >/dev/null
ethtool pport_l133 >/tmp/e
check_has ksettings-no-carrier "$(cat /tmp/e)" 'Speed: Unknown!'
check ksettings-no-carrier-no-call "$(trace | grep -c link_ksettings_get)" 0
tb val up 1 >/dev/null
tb val speed -1 >/dev/null
sleep 1.5
check fibre-unknown-speed-no-carrier "$(carrier pport_l133)" 0
tb val speed 10000 >/dev/null
tb ret cached_state_get -5 >/dev/null
klog_mark
sleep 1
klog_has link-work-failure-log "failed to get port status"
tb ret cached_state_get 0 >/dev/null
sleep 1
check link-work-keeps-polling "$(carrier pport_l133)" 1
ip link set pport_l133 down
# A table with only cached_state_get and link_ksettings_get drives carrier too.
tb own mv-pcimux 5 part >/dev/null
ip link set pport_l5 up
sleep 1.5
check part-carrier-on "$(carrier pport_l5)" 1
tb val up 0 >/dev/null
sleep 1
check part-carrier-off "$(carrier pport_l5)" 0
tb val up 1 >/dev/null
ip link set pport_l5 down
tb unown mv-pcimux 5 >/dev/null

# ---- IPsec offload: state add reaches the registered handle ----
xs() {
	ip xfrm state add src 127.0.0.1 dst 127.0.0.2 proto esp spi $1 mode transport \
		enc 'ecb(cipher_null)' '' auth-trunc 'hmac(sha256)' 0x$(hexseq 1 32) 128 \
		offload dev pport_l133 dir out
	echo $?
}
check xfrm-no-handle "$(xs 0x100)" 0
tb xfrm pport_l133 on >/dev/null
trace >/dev/null
check xfrm-add "$(xs 0x101)" 0
check xfrm-add-traced "$(trace)" "xfrm_state_add handle"
ip xfrm state flush
sleep 0.2
check_has xfrm-delete "$(trace)" '^xfrm_state_delete$'
tb xfrm pport_l133 off >/dev/null

# ---- link type "pport" ----
while read -r want name args; do
	check "newlink $name $args" "$(pportctl add mv-pcimux $name $args)" "$want"
done <<'T'
0 rp1 id 0x10
-17 rp2 id 0x10
-17 rp2 id 0x110
-22 rp2 flags 0 0
-22 rp2 nodata
-22 rp2 id 0x11 flags 8 8
-22 rp2 id 0x11 mtu 9001
-99 rp2 id 0x11 addr 010000000001
-99 rp2 id 0x11 addr 000000000000
0 rp3 id 0x12 flags 4 4
T
check newlink-no-lower "$(pportctl add nosuchdev rp2 id 0x11)" -22
check newlink-mtu "$(cat /sys/class/net/rp1/mtu)" 9000
check show "$(pportctl show rp1)" "id=0x10 flags=0"
check show-loose "$(pportctl show rp3)" "id=0x12 flags=4"
check changelink "$(pportctl set rp1 flags 4 4; pportctl show rp1)" "$(printf '0\nid=0x10 flags=4')"
check changelink-bad-mask-skipped "$(pportctl set rp1 flags 0 12; pportctl show rp1)" "$(printf '0\nid=0x10 flags=4')"
check changelink-clear "$(pportctl set rp1 flags 0 4; pportctl show rp1)" "$(printf '0\nid=0x10 flags=0')"
check proc-rtnl-pport "$(stat -c %a /proc/net/pport/rp1)" 600
ip link set mv-pcimux down
check open-real-down "$(ipr link set rp1 up)" 2
check open-real-down-loose "$(ipr link set rp3 up)" 0
ip link set mv-pcimux up
check follows-real-up "$(($(cat /sys/class/net/rp1/flags) & 1))" 1
ip link set mv-pcimux down
check follows-real-down "$(($(cat /sys/class/net/rp1/flags) & 1))" 0
check loose-stays-up "$(($(cat /sys/class/net/rp3/flags) & 1))" 1
ip link set mv-pcimux up
ip link set mv-pcimux mtu 1400
check real-mtu-follows "$(cat /sys/class/net/rp1/mtu) $(cat /sys/class/net/rp3/mtu)" "1400 1400"
ip link set rp1 down
ip link set rp1 name config 2>/dev/null
check proc-named-config-refused "$(ipr link show config)" 1
ip link set rp1 name rp1b
check proc-rename "$(ls /proc/net/pport | grep -c '^rp1')" 1
check dellink "$(pportctl del rp1b)" 0
check dellink-proc-gone "$(ls /proc/net/pport/rp1b 2>/dev/null)" ""

# ---- frames of an aggregated link arrive on a slave; the pports sit on the master ----
ip link add mb0 type bond
ip link set mv-pcimux down
ip link set mv-pcimux master mb0
check newlink-on-master "$(pportctl add mb0 mp1 id 0x20)" 0
ip link set mb0 up
ip link set mp1 up
check rx-via-master "$(nic rx 0020${FILL}${BODY})" "0 dev=mp1 proto=0x88b5 len=46"
ip link set mv-pcimux nomaster
ip link del mb0
check master-gone-pport-gone "$(ipr link show mp1)" 1
ip link set mv-pcimux up

# ---- unload: the real device with its pports, then phys_port itself ----
for id in 0x8341 0xc341 0x0005 0x0085 0x8342; do
	tb unown mv-pcimux $id >/dev/null
done
check drop "$(tb drop mv-pcimux 0x8342)" 0
check drop-gone "$(ipr link show pport_l2s2p3)" 1
rmmod pport_testbe
rmmod pport_muxnic
check real-gone-pports-gone "$(ls /proc/net/pport)" config
ip link add d0 type dummy
# The real address plus the pport's number would carry into the first octet.
ip link set d0 address 02:ff:ff:ff:ff:ff
check newlink-on-dummy "$(pportctl add d0 pd1 id 0x8341)" 0
check derived-address-carry-random "$(cat /sys/class/net/pd1/addr_assign_type)" 1
pportctl add d0 pd2 id 7 >/dev/null
ip link set pd1 up
rmmod phys_port
check unload "$(ipr link show pd1) $(ls /proc/net/pport 2>/dev/null | wc -l)" "1 0"
check reload "$(insmod $M/phys_port.ko && rmmod phys_port && echo ok)" ok
