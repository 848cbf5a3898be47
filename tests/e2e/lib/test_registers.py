"""Physical registers through the board's /dev/mem regions (one page mapped per access, at the
access's width, unaligned and out-of-range addresses refused), the SGPIO stubs, and the PHY
temperature conversions over clause-45 MDIO."""
import textwrap

import pytest

BASE = 0x87e0d0000000

BOARD = f"""
mem:
  {BASE:#x}: {{size: 0x2000, data: {{0x10: "8877665544332211"}}}}
"""

PROTOS = """
from ctypes import c_uint64
for w, t in ((8, c_uint64), (4, c_uint32), (2, c_uint16)):
    proto(f"tx_csr_read{w}_by_paddr", c_int, c_uint64, POINTER(t))
    proto(f"tx_csr_write{w}_by_paddr", c_int, c_uint64, t)
proto("qel_reg_init", c_int)
proto("qel_reg_close", c_int)
proto("map_reg_pa_to_va", c_void_p, c_uint64, POINTER(c_void_p))
proto("unmap_va", c_int, c_void_p)
proto("qel_sgpio_open", c_void_p, c_int)
proto("qel_sgpio_read_pin", c_int, c_void_p, c_int, POINTER(c_int))
proto("qel_sgpio_write_pin", c_int, c_void_p, c_int, c_int)
proto("qel_sgpio_write_pins", c_int, c_void_p, c_uint32, c_uint32)
proto("qel_tmp_read_phy", c_int, c_void_p, c_int, POINTER(c_int), POINTER(c_int))
devmem = c_int.in_dll(q, "devmem")
def rd(w, addr):
    v = {8: c_uint64, 4: c_uint32, 2: c_uint16}[w](0xdead)
    r = getattr(q, f"tx_csr_read{w}_by_paddr")(addr, byref(v))
    return hex(v.value) if r == 0 else f"{r} {err()} {v.value:#x}"
"""


def run(b, program):
    return b.python(PROTOS + textwrap.dedent(program))


def test_init_opens_dev_mem_once(board):
    b = board(BOARD)
    out, _ = run(b, """
        print(devmem.value)
        print(q.qel_reg_init(), devmem.value >= 0)
        first = devmem.value
        print(q.qel_reg_init(), devmem.value == first)
        print(q.qel_reg_close(), devmem.value)
        print(q.qel_reg_init(), devmem.value >= 0)
    """)
    assert out == ["-1", "0 True", "0 True", "0 -1", "0 True"]


def test_init_without_dev_mem_fails_with_1(board):
    b = board("")          # a board without /dev/mem regions has no /dev/mem
    out, _ = run(b, "print(q.qel_reg_init(), err(), devmem.value)")
    assert out == ["1 ENOENT -1"]


def test_accesses_of_each_width(board):
    b = board(BOARD)
    out, _ = run(b, f"""
        q.qel_reg_init()
        print(rd(8, {BASE + 0x10}), rd(4, {BASE + 0x14}), rd(2, {BASE + 0x12}))
        print(q.tx_csr_write2_by_paddr({BASE + 0x1016}, 0xbeef),
              q.tx_csr_write4_by_paddr({BASE + 0x1010}, 0x01020304),
              q.tx_csr_write8_by_paddr({BASE + 0x1008}, 0x1112131415161718))
        print(rd(8, {BASE + 0x1010}), rd(8, {BASE + 0x1008}))
    """)
    assert out == ["0x1122334455667788 0x11223344 0x5566",
                   "0 0 0",
                   "0xbeef000001020304 0x1112131415161718"]
    pages = [f"mem mmap addr={BASE:#x} len=0x1000"] * 3 + \
            [f"mem mmap addr={BASE + 0x1000:#x} len=0x1000"] * 5
    assert b.trace() == pages


def test_map_reg_pa_to_va_maps_the_page_holding_the_address(board):
    b = board(BOARD)
    out, _ = run(b, f"""
        q.qel_reg_init()
        page = c_void_p()
        p = q.map_reg_pa_to_va({BASE + 0x14}, byref(page))
        print(p - page.value, ctypes.c_uint32.from_address(p).value == 0x11223344)
        print(q.unmap_va(page))
    """)
    assert out == ["20 True", "0"]
    assert b.trace() == [f"mem mmap addr={BASE:#x} len=0x1000"]


@pytest.mark.parametrize("width,addr,why", [
    (8, BASE + 0x14, "EINVAL"),     # not aligned to the width
    (4, BASE + 0x12, "EINVAL"),
    (2, BASE + 0x11, "EINVAL"),
    (2, BASE + 0xfff, "EINVAL"),    # would cross the end of its page
    (4, 1 << 63, "EINVAL"),         # beyond any offset of /dev/mem
])
def test_refused_before_any_mapping(board, width, addr, why):
    b = board(BOARD)
    out, _ = run(b, f"""
        q.qel_reg_init()
        print(rd({width}, {addr}))
        print(getattr(q, "tx_csr_write{width}_by_paddr")({addr}, 1), err())
    """)
    assert out == [f"-1 {why} 0xdead", f"-1 {why}"]
    assert b.trace() == []


def test_failed_mapping_leaves_the_value(board):
    b = board(BOARD)
    out, _ = run(b, f"""
        q.qel_reg_init()
        print(rd(4, {BASE + 0x4000}))
    """)
    assert out == ["-1 EPERM 0xdead"]   # the kernel's refusal of a range outside the regions


def test_sgpio_is_not_supported(board):
    b = board("")
    out, _ = run(b, """
        print(q.qel_sgpio_open(0))
        for r in (q.qel_sgpio_read_pin(None, 0, byref(c_int())), q.qel_sgpio_write_pin(None, 0, 1),
                  q.qel_sgpio_write_pins(None, 1, 1)):
            print(r, err())
    """)
    assert out == ["None"] + ["-1 EOPNOTSUPP"] * 3


PHY_BOARD = """
switch: {port_file: /run/ies/server.port}
mdio: {1: {0x05: {c45: {"3.0xdb0c": %(t3610)s, "3.0x80da": %(t1543)s, "30.14": %(tgpy)s}}}}
"""


@pytest.mark.parametrize("model,location,raw,result", [
    ("MVL3610", "mdio45:1:5", 0x000, "0 112200"),
    ("MVL3610", "mdio45:1:5", 0xfff, "0 112109"),     # -1: 1,121,095 / 10, truncated
    ("MVL3610", "mdio45:1:5", 0x7ff, "0 297453"),
    ("MVL1543", "mdio45:1:5", 5, "0 0"),
    ("MVL1543", "mdio45:1:5", 6, "0 5000"),
    ("MVL1543", "mdio45:1:5", 0x26, "0 5000"),       # only the low 5 bits count
    ("MVL1543", "mdio22:1:5", 6, "-1 0"),            # clause 22 has no temperature read
    ("GPY241", "mdio45:1:5", 0, "0 -52156"),
    ("GPY241", "mdio45:1:5", 0x200, "0 66398"),
    ("GPY241", "mdio45:1:5", 0xfe00 | 0x200, "0 66398"),   # 10 bits
    ("AQR412", "mdio45:1:5", 0, "0 0"),              # no sensor: 0 and success
    ("MVL3610", None, 0, "-1 0"),
])
def test_phy_temperatures(board, model, location, raw, result):
    b = board(PHY_BOARD % {"t3610": raw, "t1543": raw, "tgpy": raw})
    keys = {"npu0.phy0.eth": "2", "npu0.eth2.port": "0:1", "npu0.phy0.phy": model}
    if location:
        keys[f"npu0.phy0.{model}"] = location
    out, _ = run(b, f"""
        database(**{keys!r})
        db = q.qel_plt_open(os.O_RDONLY)
        t, s = c_int(7), c_int(7)
        print(q.qel_tmp_read_phy(db, 0, byref(t), byref(s)), t.value)
        print(s.value)
    """)
    assert out == [result, "0"]
    reads = [l for l in b.trace() if "read45" in l]
    if result.startswith("0") and model != "AQR412":
        reg = {"MVL3610": "mmd=3 reg=0xdb0c", "MVL1543": "mmd=3 reg=0x80da",
               "GPY241": "mmd=30 reg=0x000e"}[model]
        assert len(reads) == 1 and reads[0].startswith(f"mdio-1 0x05 read45 {reg}")
    else:
        assert reads == []


@pytest.mark.parametrize("keys", [
    {"npu0.phy0.phy": "MVL3610", "npu0.phy0.MVL3610": "mdio45:1:5"},             # no eth
    {"npu0.phy0.eth": "2", "npu0.phy0.phy": "MVL3610", "npu0.phy0.MVL3610": "mdio45:1:5"},
    {"npu0.phy0.eth": "2", "npu0.eth2.port": "0:1"},                              # no model
])
def test_phy_temperature_needs_eth_port_and_model(board, keys):
    b = board(PHY_BOARD % {"t3610": 0, "t1543": 0, "tgpy": 0})
    out, _ = run(b, f"""
        database(**{keys!r})
        db = q.qel_plt_open(os.O_RDONLY)
        t, s = c_int(7), c_int(7)
        print(q.qel_tmp_read_phy(db, 0, byref(t), byref(s)), t.value, s.value)
    """)
    assert out == ["-1 0 0"]
