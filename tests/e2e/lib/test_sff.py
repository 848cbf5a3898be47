"""SFP/QSFP cages, module events and cache files against a simulated board: opening the cages
from the database, selecting modules (empty cages, shared QSFP buses, page select, no answer),
vendor strings and check codes, the cages' lines on CPLD bits and GPIO lines, the event groups
as modules are inserted and removed, and the cache and lock files in /tmp."""
import textwrap

import pytest

BOARD = """
    cpld:
      main:
        i3c: 24
        busy_polls: 0
        registers:
          0x40: 0                                   # cage control and status lines
          0x41: {value: 0, readclear: 0x0700}       # presence bits 0-2, change flags 8-10
      A:
        mdio: {bus: 0, addr: 0x1c, clause: 22}
        busy_polls: 0
        registers:
          7: {value: 0, readclear: 0x00f0}          # slot A: presence 0-3, change flags 4-7
    gpio:
      0: {lines: 32}
    cages:
      sfp0:
        bus: 16
        present: {cpld: main, reg: 0x41, bit: 0}
        event: {cpld: main, reg: 0x41, bit: 8}
        module: {id: 3, vendor: "QEL OPTICS", pn: "SFP-10G-SR", sn: "QX0001", check_ext: zero,
                 diag: {110: "40", 118: "08"}}
      qsfp1:
        bus: 17
        present: {cpld: main, reg: 0x41, bit: 1}
        event: {cpld: main, reg: 0x41, bit: 9}
        modsel: {gpio: 0, line: 10, level: 0}
        module: {id: 17, vendor: "QEL CABLES", pn: "Q28-CR4", sn: "QA0001"}
      qsfp2:
        bus: 17
        present: {cpld: main, reg: 0x41, bit: 2}
        event: {cpld: main, reg: 0x41, bit: 10}
        modsel: {gpio: 0, line: 11, level: 0}
        module: {id: 13, vendor: "OTHER MAKER", pn: "QSFP-40G-SR4", sn: "QB0002", check: bad}
      qsfp3:
        bus: 18
        present: {gpio: 0, line: 20, level: 0}
        modsel: {cpld: main, reg: 0x40, bit: 12, level: 0}
        module: {id: 17, vendor: "PAGED", pn: "P3", page: 3, check_ext: zero}
      none4:
        bus: 19
        present: {gpio: 0, line: 21, level: 1}
        module: {id: 255}
      slotA:
        bus: 33
        present: {cpld: A, reg: 7, bit: 1}
        event: {cpld: A, reg: 7, bit: 5}
        inserted: false
        module: {id: 3, vendor: "SLOT A"}
"""

PHYS = [
    # phy0: an SFP+ cage, its lines on both CPLD bits and GPIO lines, some inverted
    {"label": "1", "type": "SFP+", "sff": "8431", "SFF-8431": "i2c1:16:80",
     "pin.present": "cpld:0x41.0", "pin.tx_fault": "cpld:0x40.0", "pin.rx_los": "-cpld:0x40.1",
     "pin.tx_disable": "cpld:0x40.2", "pin.rate_select_0": "gpio:0:1",
     "pin.rate_select_1": "-gpio:0:2"},
    # phy1, phy2: QSFP cages sharing bus 17 behind active-low module-select lines
    {"label": "2", "type": "QSFP28", "sff": "8436", "SFF-8436": "i2c1:17:80",
     "pin.present": "cpld:0x41.1", "pin.modsel": "-gpio:0:10", "pin.lp_mode": "cpld:0x40.8",
     "pin.reset": "-cpld:0x40.9", "pin.irq": "-gpio:0:12"},
    {"label": "3", "type": "QSFP", "sff": "8436", "SFF-8436": "i2c1:17:0x50",
     "pin.present": "cpld:0x41.2", "pin.modsel": "-gpio:0:11"},
    # phy3: a QSFP28 cage with an active-low GPIO present line and a CPLD module select
    {"label": "4", "type": "QSFP28", "sff": "8436", "SFF-8436": "i2c1:18:80",
     "pin.present": "-gpio:0:20", "pin.modsel": "-cpld:0x40.12"},
    # phy4: a module that does not answer
    {"label": "5", "type": "SFP28", "sff": "8431", "SFF-8431": "i2c1:19:80",
     "pin.present": "gpio:0:21"},
    # phy5: the SFF key names the diagnostics address: no cage
    {"label": "6", "type": "SFP", "sff": "8431", "SFF-8431": "i2c1:16:81",
     "pin.present": "cpld:0x41.3"},
    # phy6: a copper port
    {"label": "7", "type": "RJ45", "phy": "GPY241"},
    # phy7 to phy9: in slot A; phy7 is a cage behind CPLD A's master
    {"label": "8", "type": "SFP", "sff": "8431", "SFF-8431": "i2c1:33:80",
     "pin.present": "cpldA:7.1", "mod": "A"},
    {"label": "9", "mod": "A"},
    {"label": "10", "mod": "A"},
]

KEYS = {"npu0.cpld.location": "i3c:24", "npu0.cpldA.location": "mdio22:0:0x1c",
        "npu0.sff.event": "cpld:0x41:8:3:0:1:2", "npu0.sff.eventA": "cpldA:7:4:0xA"}
for n, keys in enumerate(PHYS):
    KEYS.update({f"npu0.phy{n}.{k}": v for k, v in keys.items()})

SFF_PRELUDE = """
    proto("qel_sff_open", c_void_p)
    proto("qel_sff_close", None, c_void_p)
    proto("qel_sff_select", c_void_p, c_void_p, c_int)
    proto("qel_sff_select_open", c_void_p, c_void_p, c_int)
    proto("qel_sff_select_close", None, c_void_p)
    proto("qel_sff_verify_checkcode", c_int, c_void_p)
    proto("qel_sff_present", c_int, c_void_p, POINTER(c_int))
    for name in ("vendor_name", "vendor_pn", "vendor_sn"):
        proto("qel_sff_get_" + name, c_char_p, c_void_p)
    for name in ("tx_fault", "rx_los", "irq"):
        proto("qel_sff_" + name, c_int, c_void_p, POINTER(c_uint32))
    for name in ("tx_disable", "rate_select_0", "rate_select_1", "lp_mode", "reset"):
        proto("qel_sff_" + name, c_int, c_void_p, c_int)
    proto("qel_sff_get_present_p", c_int, c_void_p, c_int, POINTER(POINTER(c_int)))
    proto("qel_sff_get_cache_p", c_int, c_void_p, c_int, POINTER(POINTER(c_uint8)))
    proto("qel_sff_db_type", c_int, c_void_p, POINTER(c_int))
    proto("qel_sff_init_pins", c_int, c_void_p, c_int, c_int)
    proto("sff_i2c_rs", c_int, c_void_p, c_int)
    proto("qel_sff_start_event_monitoring", c_void_p)
    proto("qel_sff_stop_event_monitoring", None, c_void_p)
    proto("qel_sff_read_events", c_int, c_void_p, c_int, POINTER(c_uint32), POINTER(c_uint32),
          POINTER(c_int), POINTER(POINTER(c_int)))
    proto("qel_sff_event_next", c_int, c_void_p, c_int)
    proto("qel_sff_event_end", c_int, c_void_p)
    proto("qel_sff_write_cache_file", c_int, c_int, c_int, c_char_p)
    proto("qel_sff_read_cache_file", c_int, c_int, POINTER(c_int), c_void_p)
    def strings(s):
        return [f(s).decode() for f in (q.qel_sff_get_vendor_name, q.qel_sff_get_vendor_pn,
                                        q.qel_sff_get_vendor_sn)]
    def cache(h, phy):
        p = POINTER(c_uint8)()
        q.qel_sff_get_cache_p(h, phy, byref(p))
        return bytes(p[:256])
    def events(m, group):
        changed, present, count, phys = c_uint32(), c_uint32(), c_int(), POINTER(c_int)()
        r = q.qel_sff_read_events(m, group, byref(changed), byref(present), byref(count), byref(phys))
        if r < 0:
            return f"{r} {err()}"
        return (bin(changed.value), bin(present.value), [phys[i] for i in range(count.value)])
    img = bytes(range(256))
    def read(phy):
        p = c_int(-5); buf = ctypes.create_string_buffer(256)
        r = q.qel_sff_read_cache_file(phy, byref(p), buf)
        return (r if r == 0 else f"{r} {err()}", p.value, buf.raw)
"""


@pytest.fixture
def cages(board):
    b = board(BOARD)

    def sff(program, keys=None, check=True):
        """Runs the program after the database and the SFF prelude."""
        db = dict(KEYS)
        db.update(keys or {})
        db = {k: v for k, v in db.items() if v is not None}
        return b.python(f"database(**{db!r})\n" + textwrap.dedent(SFF_PRELUDE) +
                        textwrap.dedent(program), check=check)
    b.sff = sff
    return b


def bus_records(trace, *prefixes):
    return [l for l in trace if l.startswith(prefixes)]


@pytest.mark.parametrize("keys,want", [
    ({"npu0.phy0.pin.present": None}, "True ENOENT"),
    ({"npu0.phy0.pin.present": "cpld:0x41:0"}, "True EINVAL"),
    ({"npu0.phy2.pin.present": "gpio:0"}, "True EINVAL"),
    # A phy that is no cage needs no present line.
    ({"npu0.phy5.pin.present": None}, "False"),
])
def test_open_needs_a_present_line_on_every_cage(cages, keys, want):
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        print(h is None, err() if h is None else "")
    """, keys)
    assert [l.rstrip() for l in out] == [want]


def test_open_without_cpld_present_lines_opens_no_cpld(cages):
    gpio_only = {f"npu0.phy{n}.pin.present": f"gpio:0:{n + 1}" for n in (0, 1, 2, 7)}
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        s = q.qel_sff_select_open(h, 0)
        v = c_uint32()
        result(q.qel_sff_tx_fault(s, byref(v)))   # a CPLD line without the CPLD handle
        result(q.qel_sff_rate_select_0(s, 1))
    """, gpio_only)
    assert out == ["-1 EINVAL", "0"]
    assert not [l for l in cages.trace() if l.startswith("i3c")]


def test_select_sfp_reads_lower_memory_and_trims_strings(cages):
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        s = q.qel_sff_select(h, 0)
        print(strings(s))
        print(q.qel_sff_verify_checkcode(s))
        t = c_int(); q.qel_sff_db_type(s, byref(t)); print(t.value)
        p = c_int(0); q.qel_sff_present(s, byref(p)); print(p.value)
        c = cache(h, 0)
        print(c[:3].hex(), c[63] == sum(c[:63]) % 256, c[64:96] == bytes(32))
    """)
    # The extended range, serial number included, reads all zeros: its check code fails.
    assert out == ["['QEL OPTICS', 'SFP-10G-SR', '']", "0",
                   "2", "1", "030407 True True"]
    i2c = bus_records(cages.trace(), "i2c", "gpio")
    # No module select on an SFP cage, no page select, bytes 0 to 127 one at a time.
    assert [l.split(" data=")[0] for l in i2c] == [
        f"i2c-16 0x50 read-byte-data reg=0x{o:02x}" for o in range(128)]


def test_select_on_a_shared_qsfp_bus_deselects_the_neighbour_first(cages):
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        for phy in (2, 1):
            s = q.qel_sff_select(h, phy)
            print(strings(s), q.qel_sff_verify_checkcode(s))
    """)
    assert out == ["['OTHER MAKER', 'QSFP-40G-SR4', 'QB0002'] 0",
                   "['QEL CABLES', 'Q28-CR4', 'QA0001'] 1"]
    t = bus_records(cages.trace(), "i2c", "gpio")
    first = t[:t.index("gpio-0 11 release") + 1]
    assert first == ["gpio-0 10 request-output value=1 consumer=qel_pin", "gpio-0 10 release",
                     "gpio-0 11 request-output value=0 consumer=qel_pin", "gpio-0 11 release"]
    rest = t[len(first):]
    # Identifier 13, then the page byte, read and left alone at 0, then bytes 1 to 255.
    assert rest[0] == "i2c-17 0x50 read-byte-data reg=0x00 data=0d"
    assert rest[1] == "i2c-17 0x50 read-byte-data reg=0x7f data=00"
    assert [l.split(" data=")[0] for l in rest[2:257]] == [
        f"i2c-17 0x50 read-byte-data reg=0x{o:02x}" for o in range(1, 256)]
    assert rest[257:261] == ["gpio-0 11 request-output value=1 consumer=qel_pin",
                             "gpio-0 11 release",
                             "gpio-0 10 request-output value=0 consumer=qel_pin",
                             "gpio-0 10 release"]
    assert rest[261] == "i2c-17 0x50 read-byte-data reg=0x00 data=11"


def test_select_sets_page_0_when_the_module_shows_another(cages):
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        s = q.qel_sff_select(h, 3)
        print(strings(s), q.qel_sff_verify_checkcode(s))
    """)
    # Upper page 0, whose extended range (serial number included) is all zeros.
    assert out == ["['PAGED', 'P3', ''] 0"]
    t = cages.trace()
    i2c = bus_records(t, "i2c-18")
    assert i2c[:3] == ["i2c-18 0x50 read-byte-data reg=0x00 data=11",
                       "i2c-18 0x50 read-byte-data reg=0x7f data=03",
                       "i2c-18 0x50 write-byte-data reg=0x7f data=00"]
    assert i2c[3 + 147] == "i2c-18 0x50 read-byte-data reg=0x94 data=50"  # "P" of page 0
    # The CPLD module select went active (low) before the first module access.
    assert t.index(i2c[0]) > t.index("i3c-rdk 0x18 write data=4000000000")


@pytest.mark.parametrize("phy,setup,want,bus_access", [
    (4, [], "True EAGAIN", ["i2c-19 0x50 read-byte-data reg=0x00 data=ff"]),
    (1, [("cage", "qsfp1", "remove")], "False ['', '', ''] 0", []),
    (5, [], "True EINVAL", []),
    (6, [], "True EINVAL", []),
    (10, [], "True EINVAL", []),
    (-1, [], "True EINVAL", []),
])
def test_select_of_empty_cages_and_non_cages(cages, phy, setup, want, bus_access):
    for args in setup:
        cages.ctl(*args)
    out, _ = cages.sff(f"""
        h = q.qel_sff_open()
        s = q.qel_sff_select(h, {phy})
        if s is None:
            print(True, err())
        else:
            p = c_int(0); q.qel_sff_present(s, byref(p))
            print(False, strings(s), p.value)
    """)
    assert out == [want]
    assert bus_records(cages.trace(), "i2c", "gpio-0 10", "gpio-0 11") == bus_access


def test_other_module_kinds_skip_the_page_select(cages):
    # A module of another kind (0x18) in the cage of phy 4, showing page 3, its vendor name
    # ended by NULs, its part number by spaces, its serial number all spaces.
    cages.ctl("set", "i2c-19", "0x50", "0", "18")
    cages.ctl("set", "i2c-19", "0x50", "127", "03")
    cages.ctl("set", "i2c-19", "0x50", "148", "4142" + "00" * 14)
    cages.ctl("set", "i2c-19", "0x50", "168", "43" + "20" * 15)
    cages.ctl("set", "i2c-19", "0x50", "196", "20" * 16)
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        p = POINTER(c_int)()
        q.qel_sff_get_present_p(h, 4, byref(p))
        print(p[0])
        s = q.qel_sff_select(h, 4)
        print(p[0], cache(h, 4)[:2].hex(), q.qel_sff_verify_checkcode(s), err(), strings(s))
        c = POINTER(c_uint8)()
        result(q.qel_sff_get_cache_p(h, 6, byref(c))); print(bool(c))
        result(q.qel_sff_get_present_p(h, 10, byref(p)))
    """)
    # Trailing spaces and NULs go, but never the first character.
    assert out == ["0", "1 18ff -1 EINVAL ['AB', 'C', ' ']", "0", "False", "-1 EINVAL"]
    i2c = bus_records(cages.trace(), "i2c")
    assert [l.split(" data=")[0] for l in i2c] == [
        f"i2c-19 0x50 read-byte-data reg=0x{o:02x}" for o in range(256)]


def test_select_open_uses_the_cache_without_io(cages):
    out, _ = cages.sff("""
        def records():
            return len(trace())
        h = q.qel_sff_open()
        q.qel_sff_select_close(q.qel_sff_select(h, 1))
        n = records()
        s = q.qel_sff_select_open(h, 1)
        p = c_int(0); result(q.qel_sff_present(s, byref(p)))
        print(strings(s), p.value, records() == n)
        p = c_int(-1); result(q.qel_sff_present(s, byref(p)))
        print(p.value, records() > n)
    """)
    assert out == ["0", "['QEL CABLES', 'Q28-CR4', 'QA0001'] 1 True", "0", "1 True"]


def ctl_out(b, *args):
    return b.ctl(*args).stdout.strip()


@pytest.mark.parametrize("phy,call,where,want", [
    # the CPLD bit or GPIO level, XOR the line's inversion
    (0, "tx_fault", ("cpld", "main", "0x40", "0x1"), 1),
    (0, "tx_fault", ("cpld", "main", "0x40", "0x0"), 0),
    (0, "rx_los", ("cpld", "main", "0x40", "0x2"), 0),
    (0, "rx_los", ("cpld", "main", "0x40", "0x0"), 1),
    (1, "irq", ("gpio", "0", "12", "0"), 1),
    (1, "irq", ("gpio", "0", "12", "1"), 0),
])
def test_status_lines(cages, phy, call, where, want):
    cages.ctl(*where)
    out, _ = cages.sff(f"""
        h = q.qel_sff_open()
        v = c_uint32(7)
        r = q.qel_sff_{call}(q.qel_sff_select_open(h, {phy}), byref(v)); print(r, v.value)
    """)
    assert out == [f"0 {want}"]


def test_lines_the_database_does_not_name_touch_nothing(cages):
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        s = q.qel_sff_select_open(h, 0)
        v = c_uint32()
        result(q.qel_sff_tx_fault(q.qel_sff_select_open(h, 2), byref(v)))
        result(q.qel_sff_lp_mode(s, 1))
        result(q.qel_sff_irq(s, byref(v)))
    """)
    assert out == ["-1 EOPNOTSUPP"] * 3
    assert bus_records(cages.trace(), "i3c-rdk 0x18", "gpio") == []


@pytest.mark.parametrize("phy,call,value,check,want", [
    (0, "tx_disable", 1, ("cpld", "main", "0x40"), "0x00000004"),
    (1, "lp_mode", 1, ("cpld", "main", "0x40"), "0x00000100"),
    (1, "reset", 1, ("cpld", "main", "0x40"), "0x00000000"),   # inverted: active low
    (1, "reset", 0, ("cpld", "main", "0x40"), "0x00000200"),
    (0, "rate_select_0", 1, ("gpio", "0", "1"), "1"),
    (0, "rate_select_1", 1, ("gpio", "0", "2"), "0"),           # inverted
    (0, "rate_select_1", 0, ("gpio", "0", "2"), "1"),
    (0, "tx_disable", 3, ("cpld", "main", "0x40"), "0x00000004"),  # bit 0 of the value
])
def test_control_lines(cages, phy, call, value, check, want):
    cages.ctl("cpld", "main", "0x40", "0x00000000")
    out, _ = cages.sff(f"""
        h = q.qel_sff_open()
        s = q.qel_sff_select_open(h, {phy})
        result(q.qel_sff_{call}(s, {value}))
    """)
    assert out == ["0"]
    assert ctl_out(cages, *check) == want


def test_cpld_line_keeps_the_other_bits_of_its_register(cages):
    cages.ctl("cpld", "main", "0x40", "0xffff0001")
    cages.sff("""
        h = q.qel_sff_open()
        result(q.qel_sff_tx_disable(q.qel_sff_select_open(h, 0), 1))
    """)
    t = cages.trace()
    assert "i3c-rdk 0x18 write data=4005" + "00ffff" in t


@pytest.mark.parametrize("speed,rs0", [(10000, 1), (25000, 0)])
def test_init_pins_order_and_speeds(cages, speed, rs0):
    cages.ctl("cpld", "main", "0x40", "0x00000004")
    out, _ = cages.sff(f"""
        h = q.qel_sff_open()
        result(q.qel_sff_init_pins(h, 0, {speed}))
    """)
    assert out == ["0"]
    t = cages.trace()
    steps = [l for l in t if l.startswith(("i3c-rdk 0x18 write data=40", "gpio-0 1 request",
                                           "gpio-0 2 request", "i2c-16 0x50 read-byte-data reg=0x7f"))]
    # The module is read first (the selection), then tx_disable 0, rate_select_1 1,
    # rate_select_0 by speed; lp_mode is not named on this cage and is skipped.
    assert steps == ["i2c-16 0x50 read-byte-data reg=0x7f data=00",
                     "i3c-rdk 0x18 write data=40",
                     "i3c-rdk 0x18 write data=4000000000",
                     "gpio-0 2 request-output value=0 consumer=qel_pin",
                     f"gpio-0 1 request-output value={rs0} consumer=qel_pin"]


def test_init_pins_stops_at_a_failing_line(cages):
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        result(q.qel_sff_init_pins(h, 0, 10000))
        result(q.qel_sff_init_pins(h, 4, 10000))
        result(q.qel_sff_init_pins(h, 6, 10000))
    """, {"npu0.phy0.pin.rate_select_1": "gpio:7:2"})   # no GPIO chip 7
    assert out == ["-1 ENOENT", "-1 EAGAIN", "-1 EINVAL"]
    assert not [l for l in cages.trace() if l.startswith("gpio-0 1 ")]


def test_soft_rate_select(cages):
    out, _ = cages.sff("""
        h = q.qel_sff_open()
        s = q.qel_sff_select_open(h, 0)
        result(q.sff_i2c_rs(s, 1))
        result(q.sff_i2c_rs(s, 0))
    """)
    assert out == ["0", "0"]
    assert bus_records(cages.trace(), "i2c") == [
        "i2c-16 0x51 read-byte-data reg=0x6e data=40",
        "i2c-16 0x51 write-byte-data reg=0x6e data=48",
        "i2c-16 0x51 read-byte-data reg=0x76 data=08",
        "i2c-16 0x51 write-byte-data reg=0x76 data=08",
        "i2c-16 0x51 read-byte-data reg=0x6e data=48",
        "i2c-16 0x51 write-byte-data reg=0x6e data=40",
        "i2c-16 0x51 read-byte-data reg=0x76 data=08",
        "i2c-16 0x51 write-byte-data reg=0x76 data=00",
    ]


def test_cpld_events_as_modules_come_and_go(cages):
    out, _ = cages.sff(f"""
        m = q.qel_sff_start_event_monitoring()
        print(events(m, 0), events(m, 1))
        os.system("{cages.boardsim} ctl /run/boardsim cage qsfp2 remove")
        os.system("{cages.boardsim} ctl /run/boardsim cage slotA insert")
        print(events(m, 0), events(m, 1))
        print(events(m, 0), events(m, 1))   # the CPLD cleared its change flags on the read
        os.system("{cages.boardsim} ctl /run/boardsim cage qsfp2 insert")
        print(events(m, 0))
        print(events(m, 2), events(m, 3))
    """)
    assert out == [
        "('0b0', '0b111', [0, 1, 2]) ('0b0', '0b0', [-1, 7, -1, 8])",
        "('0b100', '0b11', [0, 1, 2]) ('0b10', '0b10', [-1, 7, -1, 8])",
        "('0b0', '0b11', [0, 1, 2]) ('0b0', '0b10', [-1, 7, -1, 8])",
        "('0b100', '0b111', [0, 1, 2])",
        "-1 EINVAL -1 EINVAL",
    ]


def test_gpio_event_group_reports_present_modules_first(cages):
    out, _ = cages.sff(f"""
        m = q.qel_sff_start_event_monitoring()
        print(events(m, 0))
        print(events(m, 0))
        os.system("{cages.boardsim} ctl /run/boardsim cage qsfp3 remove")
        print(events(m, 0))
    """, {"npu0.sff.event": "phys:2:3:4", "npu0.sff.eventA": None})
    assert out == ["('0b11', '0b11', [3, 4])", "('0b0', '0b11', [3, 4])",
                   "('0b1', '0b10', [3, 4])"]
    # Lines are read as inputs and released; no CPLD is opened for a GPIO group alone.
    t = cages.trace()
    assert t[:4] == ["gpio-0 20 request-input consumer=qel_pin", "gpio-0 20 get value=0",
                     "gpio-0 20 release", "gpio-0 21 request-input consumer=qel_pin"]
    assert not [l for l in t if l.startswith("i3c")]


@pytest.mark.parametrize("keys,want", [
    ({"npu0.sff.event": "cpld:0x41:8:3:0:1"}, "True 0"),        # two phys for COUNT 3
    ({"npu0.sff.event": "cpldA:7:4:0xA"}, "True 0"),            # lettered form on the main key
    ({"npu0.sff.eventA": "cpldB:7:4:0xA"}, "True 0"),           # letter of another key
    ({"npu0.sff.event": "phys:1:5"}, "False"),
    ({"npu0.sff.event": "phys:1:6"}, "True 0"),                 # no present line
    ({"npu0.sff.event": "phys:1:7", "npu0.phy7.pin.present": None}, "True 0"),
    ({"npu0.sff.event": "phys:1:0", "npu0.phy0.pin.present": "cpld:1"}, "True EINVAL"),
    ({"npu0.sff.event": None, "npu0.sff.eventA": None}, "False"),
])
def test_event_specs(cages, keys, want):
    out, _ = cages.sff("""
        ctypes.set_errno(0)
        m = q.qel_sff_start_event_monitoring()
        print(m is None, err() if m is None else "")
    """, keys)
    assert out[0].rstrip() == want


def test_one_monitor_at_a_time(cages):
    out, _ = cages.sff("""
        m = q.qel_sff_start_event_monitoring()
        print(q.qel_sff_start_event_monitoring() is None, err())
        if os.fork() == 0:
            print(q.qel_sff_start_event_monitoring() is None, err(), flush=True)
            os._exit(0)
        os.wait()
        q.qel_sff_stop_event_monitoring(m)
        m2 = q.qel_sff_start_event_monitoring()
        print(m2 is not None)
        print(oct(os.stat("/tmp/lock.sffevent").st_mode & 0o777))
        h = q.qel_sff_open()
        result(q.qel_sff_event_next(h, 7))
        result(q.qel_sff_event_next(h, 0))
        result(q.qel_sff_event_end(h))
        result(q.qel_sff_event_next(h, 10))
        result(q.qel_sff_event_end(None))
    """)
    # EWOULDBLOCK is EAGAIN on Linux.
    assert out == ["True EAGAIN", "True EAGAIN", "True", "0o600",
                   "0", "0", "0", "-1 EINVAL", "-1 EINVAL"]


def test_cache_files_round_trip(cages):
    out, _ = cages.sff("""
        os.makedirs("/tmp/sff", exist_ok=True)
        result(q.qel_sff_write_cache_file(3, 3, img))
        r, p, data = read(3)
        print(r, p, data == img)
        raw = open("/tmp/sff/3", "rb").read()
        print(len(raw), raw[0], oct(os.stat("/tmp/sff/3").st_mode & 0o777))
        open("/tmp/sff/4", "wb").write(b"\\x01" + img[:100])
        r, p, _ = read(4)
        print(r, p)
        print(read(5)[0])
        result(q.qel_sff_write_cache_file(-1, 1, img))
        result(q.qel_sff_write_cache_file(1, 1, None))
    """)
    assert out == ["0", "0 1 True", "257 1 0o644", "-1 EIO 1", "-1 ENOENT", "-1 EINVAL",
                   "-1 EINVAL"]


def test_cache_and_lock_files_refuse_links_and_fifos(cages):
    out, _ = cages.sff("""
        os.makedirs("/tmp/sff", exist_ok=True)
        open("/tmp/victim", "wb").write(b"keep")
        os.symlink("/tmp/victim", "/tmp/sff/1")
        os.mkfifo("/tmp/sff/2")
        result(q.qel_sff_write_cache_file(1, 1, img))
        print(read(1)[0])
        result(q.qel_sff_write_cache_file(2, 1, img))
        print(read(2)[0])
        print(open("/tmp/victim", "rb").read())
        os.symlink("/tmp/victim", "/tmp/lock.sffevent")
        print(q.qel_sff_start_event_monitoring() is None, err())
        print(open("/tmp/victim", "rb").read())
    """)
    assert out == ["-1 ELOOP", "-1 ELOOP", "-1 EINVAL", "-1 EINVAL", "b'keep'",
                   "True ELOOP", "b'keep'"]


def test_cache_file_readers_wait_for_the_writer_and_the_other_way(cages):
    # A writer holds the exclusive lock: a reader in another process waits for it; a reader
    # holds the shared lock: a writer waits, another reader does not.
    out, _ = cages.sff("""
        os.makedirs("/tmp/sff", exist_ok=True)
        import fcntl, time
        result(q.qel_sff_write_cache_file(0, 1, img))
        def in_child(fn):
            r, w = os.pipe()
            pid = os.fork()
            if pid == 0:
                os.close(r)
                res = fn()
                os.write(w, str(res).encode())
                os._exit(0)
            os.close(w)
            return pid, r
        def done_within(r, seconds):
            import select
            return bool(select.select([r], [], [], seconds)[0])
        f = open("/tmp/sff/0", "rb+")
        fcntl.flock(f, fcntl.LOCK_EX)
        pid, r = in_child(lambda: read(0)[0])
        print(done_within(r, 0.3))
        fcntl.flock(f, fcntl.LOCK_UN)
        print(done_within(r, 5), os.read(r, 100).decode())
        os.waitpid(pid, 0)
        fcntl.flock(f, fcntl.LOCK_SH)
        pid, r = in_child(lambda: read(0)[0])
        print(done_within(r, 5))
        os.waitpid(pid, 0)
        pid, r = in_child(lambda: q.qel_sff_write_cache_file(0, 0, bytes(256)))
        print(done_within(r, 0.3))
        fcntl.flock(f, fcntl.LOCK_UN)
        print(done_within(r, 5), os.read(r, 100).decode())
        os.waitpid(pid, 0)
        print(read(0)[1:] == (0, bytes(256)))
    """)
    assert out == ["0", "False", "True 0", "True", "False", "True 0", "True"]
