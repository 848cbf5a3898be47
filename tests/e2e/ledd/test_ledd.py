"""qel-ledd on a simulated board with real taps in a network namespace of the test's own: its
start-up (messages, MAC renumbering, LED set-up), the port-speed LEDs on link notifications, the
disk LED on the sector counters, status files found again after a rename, netlink input that
is not the kernel's, and its shutdown."""
import re
import struct
import time

import pytest

from leddboard import PREFIX, ec_writes, pin_levels, stat

MAC1, MAC2, MAC3 = "00:1b:c5:10:20:01", "00:1b:c5:10:20:02", "00:1b:c5:10:20:03"

# Port 1 on the EC (register 0x10), port 2 on super-I/O pin 3, both found by address.
PORTS = {
    "assembly.partno": "VNKA0202-0001",
    "phy0.label": "1", "phy0.eth": "0", "phy0.ledspeed": "iopec:0x10", "eth0.mac": MAC1,
    "phy1.label": "2", "phy1.eth": "1", "phy1.ledspeed": "ngpio:3", "eth1.mac": MAC2,
}


def iface(pci, mac, carrier=1, speed=1000, **more):
    d = {"pci": pci, "address": mac, "addr_assign_type": 0, "carrier": carrier, "speed": speed}
    d.update(more)
    return d


NET = {"Port1": iface("0000:05:00.0", MAC1), "eth1": iface("0000:06:00.0", MAC2, speed=2500)}
# Port 1 is known by its name, eth1 by its address.
TAPS = ["Port1", ("eth1", MAC2)]


def link_event(ledd, name, n=[1300]):
    """Any change of a real interface makes the kernel announce its link."""
    n[0] += 1
    ledd.ns("ip", "link", "set", "dev", name, "mtu", str(n[0]))


def test_start_messages_leds_and_clean_shutdown(ledd):
    keys = dict(PORTS, wifi_led="gpio:0:5")
    ledd.board(keys, NET, taps=TAPS)
    p = ledd.start()
    assert p.returncode == 0
    path = re.escape(ledd.ledd)
    stamp = r"\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\]"
    assert re.fullmatch(f"{PREFIX} {path} starting {stamp}\n", p.stdout), p.stdout
    assert p.stderr == ""
    assert ledd.find_daemon() == ledd.pid and ledd.alive()
    # Detached, it holds no lock on the database.
    assert not [l for l in open("/proc/locks") if l.split()[4] == str(ledd.pid)]

    t = ledd.new_trace()
    # The wifi LED is switched on once (active low), then each port from its current link.
    assert t[:2] == ["gpio-0 5 request-output value=0 consumer=wifi_led", "gpio-0 5 release"]
    assert ec_writes(t) == [(0x10, 1)]
    assert pin_levels(t) == [0x08]

    # No disk LED: the daemon sleeps in an unbounded poll, and SIGTERM still ends it.
    assert ledd.stop().endswith(" qel-ledd exit 0")
    log = ledd.syslog()
    assert len(log) == 2
    assert re.fullmatch(f"<182>.* qel-ledd: {PREFIX} {path} starting {stamp}", log[0])
    assert re.fullmatch(f"<182>.* qel-ledd: {PREFIX} {path} clean shutdown", log[1])
    # Each copy takes its own time stamp.
    assert float(log[0].split(": ")[1].split()[0]) <= float(p.stdout.split()[0])


@pytest.mark.parametrize("args,stdout_end,status", [
    (["-h"], "clean shutdown\n", 0),
    (["--help"], "clean shutdown\n", 0),
    (["-x"], "error shutdown\n", 1),
])
def test_options(ledd, args, stdout_end, status):
    ledd.board(PORTS, NET)
    p = ledd.start(*args)
    assert p.returncode == status
    usage = f"Usage: {ledd.ledd} register [value]\n\n  -h           Display this help information.\n"
    assert p.stdout.startswith(usage)
    assert re.fullmatch(f"{PREFIX} {re.escape(ledd.ledd)} {stdout_end}", p.stdout[len(usage):])
    assert "starting" not in p.stdout


def test_ports_get_their_database_address_and_a_later_start_still_finds_them(ledd):
    # The kernel numbered the two NICs the other way round: each carries the other's address.
    keys = dict(PORTS, **{"phy0.nic": "5", "phy1.nic": "6"})
    net = {"eth0": {"pci": "0000:05:00.0", "real": "eth0", "carrier": 1, "speed": 1000},
           "eth1": {"pci": "0000:06:00.0", "real": "eth1", "carrier": 1, "speed": 2500}}
    ledd.board(keys, net, taps=[("eth0", MAC2), ("eth1", MAC1)])
    p = ledd.start()
    assert p.returncode == 0, p.stderr
    lines = p.stderr.splitlines()
    assert len(lines) == 2
    for line, (phy, dev, have, want) in zip(lines, [(0, "eth0", MAC2, MAC1),
                                                    (1, "eth1", MAC1, MAC2)]):
        assert re.fullmatch(f"{PREFIX} MAC address mismatch. Attempting to renumber "
                            f"phy{phy} {dev} from {have} to {want}", line)
    assert [l.split(": ", 1)[0][:5] for l in ledd.syslog()] == ["<182>"] * 3
    for dev, mac in [("eth0", MAC1), ("eth1", MAC2)]:
        assert f"link/ether {mac} " in ledd.ns("ip", "link", "show", dev).stdout
        # Now an assigned address, which the MAC look-up alone no longer accepts.
        assert ledd.run("cat", f"/sys/class/net/{dev}/addr_assign_type").stdout == "3\n"
    assert ec_writes(ledd.new_trace()) == [(0x10, 1)]
    assert ledd.stop().endswith("exit 0")

    # The next start finds everything in order: no mismatch, the same ports served.
    p = ledd.start()
    assert p.returncode == 0 and p.stderr == ""
    assert ec_writes(ledd.new_trace()) == [(0x10, 1)]
    ledd.stop()


def test_a_down_interface_reads_as_no_link(ledd):
    # The kernel refuses the carrier and speed of a down interface (EINVAL): both count as 0.
    net = dict(NET, Port1={"pci": "0000:05:00.0", "real": "Port1", "address": MAC1,
                           "addr_assign_type": 0})
    ledd.board(PORTS, net, taps=TAPS)
    assert ledd.start().returncode == 0
    assert ec_writes(ledd.new_trace()) == [(0x10, 0)]
    assert not [l for l in ledd.syslog() if "<179>" in l]


# (port interface, carrier, speed, expected LED): port 1's EC register, port 2's pin (bit 3).
SPEEDS = [
    ("Port1", 1, 1000, ("ec", 1)),
    ("Port1", 1, 2500, ("ec", 3)),
    ("Port1", 0, 2500, ("ec", 0)),
    ("Port1", 1, 10000, ("ec", 0)),
    ("Port1", 1, 100, ("ec", 0)),
    ("eth1", 0, 2500, ("pin", 1)),
    ("eth1", 1, 1000, ("pin", 0)),
    ("eth1", 1, 2500, ("pin", 1)),
]


def test_speed_leds_follow_each_link_change(ledd):
    ledd.board(PORTS, dict(NET, Port1=iface("0000:05:00.0", MAC1, carrier=0)),
               taps=TAPS)
    ledd.start()
    ledd.new_trace()
    for dev, carrier, speed, (kind, want) in SPEEDS:
        ledd.sh(f"echo {carrier} > /sys/class/net/{dev}/carrier; "
                f"echo {speed} > /sys/class/net/{dev}/speed")
        link_event(ledd, dev)
        if kind == "ec":
            got = ledd.wait(lambda: ec_writes(ledd.new_trace()))
            assert got == [(0x10, want)], (dev, carrier, speed)
        else:
            got = ledd.wait(lambda: pin_levels(ledd.new_trace()))
            assert [(v >> 3) & 1 for v in got] == [want], (dev, carrier, speed)
    # Carrier up and down of the real interface itself are link changes too.
    ledd.sh("echo 1 > /sys/class/net/Port1/carrier; echo 1000 > /sys/class/net/Port1/speed")
    ledd.ns("ip", "link", "set", "dev", "Port1", "up")
    assert ledd.wait(lambda: ec_writes(ledd.new_trace())) == [(0x10, 1)]
    assert not [l for l in ledd.syslog() if "<179>" in l]


@pytest.mark.parametrize("name,address,written", [
    ("Port9", MAC1, False),   # a "Port" name is the port of its label or none, never the MAC
    ("lan5", MAC1, True),     # any other name: the port with that address
    ("lan6", MAC3, False),    # an address no port has
])
def test_which_port_a_link_message_names(ledd, name, address, written):
    ledd.board(PORTS, {"eth0": iface("0000:05:00.0", MAC1, speed=2500), "eth1": NET["eth1"]},
               taps=[(name, address)])
    ledd.start()
    ledd.new_trace()
    link_event(ledd, name)
    # The name of the port the message is about still answers, so the wait ends either way.
    ledd.ns("ip", "tuntap", "add", "dev", "Port2", "mode", "tap")
    link_event(ledd, "Port2")
    ledd.wait(lambda: pin_levels(t := ledd.trace()[ledd.mark:]) and t)
    assert ec_writes(ledd.new_trace()) == ([(0x10, 3)] if written else [])


@pytest.mark.parametrize("spec,on,off", [
    ("iopec:0x20", ["ec write reg=0x20 data=0x01"], ["ec write reg=0x20 data=0x00"]),
    # A GPIO disk LED is active low.
    ("gpio:0:7", ["gpio-0 7 request-output value=0 consumer=hdd_led"],
     ["gpio-0 7 request-output value=1 consumer=hdd_led"]),
])
def test_disk_led_follows_the_sector_counters(ledd, spec, on, off):
    ledd.board(dict(PORTS, hdd_led=spec), NET)
    ledd.start()

    def changes():
        return [l for l in ledd.trace()[ledd.mark:] if l in on + off]

    # The first turn sees the counter move from 0, the next one finds it still.
    assert ledd.wait(lambda: len(changes()) == 2 and changes()) == on + off
    # A counter that moves on every turn keeps it lit with one write; once it rests, one
    # write puts it out.
    end = time.monotonic() + 1.6
    n = 1000
    while time.monotonic() < end:
        ledd.sh(f"echo '{stat(n)}' > /sys/block/sda/stat")
        n += 8
        time.sleep(0.1)
    ledd.wait(lambda: len(changes()) == 4, timeout=5)
    time.sleep(1.2)
    assert changes() == on + off + on + off


def test_status_files_are_found_again_after_a_rename(ledd):
    ledd.board(PORTS, NET, taps=TAPS)
    ledd.start()
    ledd.new_trace()
    # The interface of port 2 becomes lan1, in the kernel and in sysfs alike.
    dev = "/sys/devices/pci0000:00/0000:06:00.0/net"
    ledd.sh(f"mv {dev}/eth1 {dev}/lan1; rm /sys/class/net/eth1; "
            f"ln -s ../../devices/pci0000:00/0000:06:00.0/net/lan1 /sys/class/net/lan1; "
            f"echo 1000 > {dev}/lan1/speed")
    ledd.ns("ip", "link", "set", "dev", "eth1", "name", "lan1")
    assert ledd.wait(lambda: pin_levels(ledd.new_trace())) == [0x00]
    # Later reads go to the new place at once.
    ledd.sh(f"echo 2500 > {dev}/lan1/speed")
    link_event(ledd, "lan1")
    assert ledd.wait(lambda: pin_levels(ledd.new_trace())) == [0x08]
    assert not [l for l in ledd.syslog() if "<179>" in l]


def nl_message(type_, attrs, claimed=None):
    body = struct.pack("=BxHiII", 0, 1, 2, 0, 0)  # the interface record
    for t, data, alen in attrs:
        a = struct.pack("=HH", alen if alen is not None else 4 + len(data), t) + data
        body += a + b"\0" * (-len(a) % 4)
    length = 16 + len(body)
    return struct.pack("=IHHII", claimed if claimed is not None else length, type_, 0, 0, 0) + body


SEND = """
import socket, sys
s = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
s.bind((0, 0))
for h in sys.argv[2:]:
    s.sendto(bytes.fromhex(h), (int(sys.argv[1]), 0))
"""


def test_netlink_input_that_is_not_the_kernels_is_ignored(ledd):
    ledd.board(PORTS, NET, taps=TAPS)
    ledd.start()
    ledd.new_trace()
    ledd.sh("echo 2500 > /sys/class/net/Port1/speed")
    crafted = [
        nl_message(16, [], claimed=8),                                    # shorter than a header
        nl_message(16, [(3, b"Port1\0", None)], claimed=4096),            # longer than sent
        nl_message(16, [(1, b"\x00\x1b", None), (3, b"Port1", 2)]),       # short attributes
        nl_message(16, [(3, b"Port1\0", None)]),                          # well-formed, forged
    ]
    ledd.ns("python3", "-c", SEND, str(ledd.pid), *[m.hex() for m in crafted])
    time.sleep(1)
    assert ec_writes(ledd.new_trace()) == []
    # The kernel's own message about the same port is still served.
    link_event(ledd, "Port1")
    assert ledd.wait(lambda: ec_writes(ledd.new_trace())) == [(0x10, 3)]
    assert ledd.alive()
    assert ledd.stop().endswith("exit 0")


def test_superio_setup_comes_before_the_leds(ledd):
    ledd.board(dict(PORTS, **{"assembly.partno": "VNKA0221-0001", "hdd_led": "iopec:0x20"}), NET)
    ledd.start()
    # (The writes of register 7 select the logical device.)
    t = [l for l in ledd.new_trace()
         if l.startswith(("superio write", "ec write")) and " reg=0x07 " not in l]
    assert t[:6] == ["superio write ldn=0x07 reg=0x30 data=0x01",
                     "superio write ldn=0x07 reg=0xe0 data=0x00",
                     "superio write ldn=0x08 reg=0x30 data=0x02",
                     "superio write ldn=0x08 reg=0xe0 data=0x40",
                     "superio write ldn=0x0b reg=0xf5 data=0x06",
                     "ec write reg=0x10 data=0x01"]


# (what is wrong, keys to change, interfaces to change, stderr line, syslog line if other)
FAILURES = [
    ("unknown disk LED", {"hdd_led": "led:1"}, {}, "Error Error unknown hdd_led=led:1",
     "Error unknown hdd_led=led:1"),
    ("unknown speed LED", {"phy1.ledspeed": "sgpio:1"}, {},
     "Error Error unknown phy1.ledspeed=sgpio:1", "Error unknown phy1.ledspeed=sgpio:1"),
    ("no interface has the address", {}, {"eth1": iface("0000:06:00.0", MAC3)},
     "Error could not map PHY1 mac to devname .*", None),
    # eth7 sits on bus 7 with the address, but as an assigned one: the look-up takes eth1.
    ("interface on another bus", {"phy1.nic": "7"},
     {"eth7": iface("0000:07:00.0", MAC2, addr_assign_type=3)},
     "Error qel_plt_check_nic_from_devname eth1 phy 1 nic 7 failed .*",
     "Error qel_plt_check_nic_from_devname eth1 phy 1 nic 7 failed .*"),
    ("no part number", {"assembly.partno": None}, {}, "Error in init_for_leds .*", None),
]


@pytest.mark.parametrize("what,keys,net,err,sys_err", FAILURES, ids=[f[0] for f in FAILURES])
def test_start_up_failures_end_in_an_error_shutdown(ledd, what, keys, net, err, sys_err):
    k = {key: v for key, v in dict(PORTS, **keys).items() if v is not None}
    ledd.board(k, dict(NET, **net))
    p = ledd.start()
    assert p.returncode == 1
    assert re.fullmatch(f"{PREFIX} {re.escape(ledd.ledd)} error shutdown\n",
                        p.stdout.splitlines(True)[-1])
    lines = p.stderr.splitlines()
    assert re.fullmatch(f"{PREFIX} {err}", lines[0]), lines
    assert re.fullmatch(f"{PREFIX} Error in init_for_leds .*", lines[-1])
    log = ledd.syslog()
    want = sys_err or err
    sep = "" if "check_nic" in want else " "  # that one's syslog copy has no space
    assert any(re.fullmatch(f"<179>.* qel-ledd: {PREFIX}{sep}{want}", l) for l in log), log
    assert ledd.find_daemon() is None
