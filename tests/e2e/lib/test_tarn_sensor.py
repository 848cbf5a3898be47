"""The board sensor MCU at 0x60 on bus 0 or 1: which bus the open picks by block identifier,
the conversions of its temperature, fan and flag registers, and how its flags are cleared."""
import textwrap

import pytest

PROTOS = """
proto("qel_tarn_sensor_open", c_void_p)
for name in ("version", "block_id"):
    proto(f"qel_tarn_sensor_read_{name}", c_int, c_void_p, POINTER(c_uint32))
for name in ("cpu", "npu", "inlet"):
    proto(f"qel_tarn_sensor_read_{name}_temperature", c_int, c_void_p, POINTER(ctypes.c_float))
proto("qel_tarn_80_sensor_read_temperature", c_int, c_void_p, POINTER(ctypes.c_float),
      POINTER(ctypes.c_float))
for name in ("minimum_fan_speed", "fan0_speed", "fan1_speed", "fan0_under_flag",
             "fan1_under_flag", "reset_flag0", "reset_flag1"):
    proto(f"qel_tarn_sensor_read_{name}", c_int, c_void_p, POINTER(c_int))
for name in ("fan0_under_flag", "fan1_under_flag", "reset_flag0", "reset_flag1"):
    proto(f"qel_tarn_sensor_clear_{name}", c_int, c_void_p)
proto("qel_tarn_sensor_read_power_supplies_good", c_int, c_void_p, POINTER(c_int), POINTER(c_int))
def read(name, ctype=c_int):
    v = ctype(-1)
    r = getattr(q, f"qel_tarn_sensor_read_{name}")(h, byref(v))
    return v.value if r == 0 else f"{r} {err()}"
"""


def mcu(block, **regs):
    """A sensor MCU as a register device: block identifier and further registers by number."""
    regs = {4: block >> 8, 3: block & 0xff, **{int(k[1:]): v for k, v in regs.items()}}
    return "{type: regs, registers: {" + ", ".join(f"{k}: {v}" for k, v in regs.items()) + "}}"


def run(b, program):
    return b.python(PROTOS + textwrap.dedent(program))


@pytest.mark.parametrize("bus0,bus1,found", [
    (mcu(0xB002, r0=1), mcu(0xB002, r0=2), "0x1000000"),
    (mcu(0xB082, r0=1), None, "0x1000000"),          # bit 7 of the identifier is ignored
    (mcu(0xB003, r0=1), mcu(0xB002, r0=2), "0x2000000"),
    (None, mcu(0xB082, r0=2), "0x2000000"),
    (mcu(0xB102, r0=1), mcu(0x3002, r0=2), "None"),
])
def test_open_finds_the_mcu_by_block_identifier(board, bus0, bus1, found):
    devs = lambda d: f"{{devices: {{0x60: {d}}}}}" if d else "{}"
    b = board(f"i2c: {{0: {devs(bus0)}, 1: {devs(bus1)}}}\n")
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        print(read("version", c_uint32) if h else None)
    """)
    assert out == [found if found == "None" else str(int(found, 16))]


def test_readings_and_conversions(board):
    b = board("i2c: {0: {devices: {0x60: " + mcu(
        0xB002, r0=0x01, r1=0x02, r2=0x03, r7=4, r8=45, r10=2, r9=30, r11=200, r12=4,
        r22=10, r19=2, r20=1, r21=0, r17=1, r18=0) + "}}}\n")
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        print(hex(read("version", c_uint32)), hex(read("block_id", c_uint32)))
        print(read("cpu_temperature", ctypes.c_float), read("npu_temperature", ctypes.c_float),
              read("inlet_temperature", ctypes.c_float))
        print(read("minimum_fan_speed"), read("fan0_under_flag"), read("fan1_under_flag"),
              read("reset_flag0"), read("reset_flag1"))
        a, c = c_int(-1), c_int(-1)
        result(q.qel_tarn_sensor_read_power_supplies_good(h, byref(a), byref(c)))
        print(a.value, c.value)
    """)
    assert out == ["0x1020003 0xb002", "45.5 30.25 -54.5", "3000 1 0 1 0", "0", "0 1"]
    reads = [l.split()[3] for l in b.trace() if "read-byte-data" in l]
    # Multi-register values are read in a fixed order.
    assert reads[:8] == ["reg=0x04", "reg=0x03", "reg=0x00", "reg=0x01", "reg=0x02",
                         "reg=0x04", "reg=0x03", "reg=0x07"]


@pytest.mark.parametrize("r11,r12,celsius", [
    (200, 4, "-54.5"),      # above 128: less 255
    (128, 0, "128.0"),
    (129, 0, "-126.0"),
])
def test_inlet_temperature_above_128(board, r11, r12, celsius):
    b = board("i2c: {1: {devices: {0x60: " + mcu(0xB002, r11=r11, r12=r12) + "}}}\n")
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        print(read("inlet_temperature", ctypes.c_float))
    """)
    assert out == [celsius]


def test_block_80_temperatures_are_signed_11_bit(board):
    b = board("i2c: {0: {devices: {0x60: " + mcu(0xB082, r11=0xE0, r12=0xFF, r7=0x20, r8=0x19)
              + "}}}\n")
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        a, c = ctypes.c_float(9), ctypes.c_float(9)
        result(q.qel_tarn_80_sensor_read_temperature(h, byref(a), byref(c)))
        print(a.value, c.value)
    """)
    assert out == ["0", "-0.125 25.125"]


@pytest.mark.parametrize("block,written", [(0xB082, "01"), (0xB002, "00")])
def test_flags_are_cleared_by_the_block_rule(board, block, written):
    b = board("i2c: {0: {devices: {0x60: " + mcu(block) + "}}}\n")
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        result(q.qel_tarn_sensor_clear_reset_flag0(h))
        result(q.qel_tarn_sensor_clear_reset_flag1(h))
        result(q.qel_tarn_sensor_clear_fan0_under_flag(h))
        result(q.qel_tarn_sensor_clear_fan1_under_flag(h))
    """)
    assert out == ["0"] * 4
    writes = [l for l in b.trace() if "write-byte-data" in l]
    assert writes == [f"i2c-0 0x60 write-byte-data reg=0x11 data={written}",
                      f"i2c-0 0x60 write-byte-data reg=0x12 data={written}",
                      "i2c-0 0x60 write-byte-data reg=0x14 data=01",
                      "i2c-0 0x60 write-byte-data reg=0x15 data=01"]


def test_failed_read_ends_the_call_with_outputs_zeroed(board):
    b = board("i2c: {0: {devices: {0x60: " + mcu(0xB002, r7=4, r8=45) + "}}}\n")
    b.ctl("fail", "i2c-0", "0x60", "3", "EIO")   # the two reads of the open, then the CPU pair
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        v = ctypes.c_float(9)
        result(q.qel_tarn_sensor_read_cpu_temperature(h, byref(v))); print(v.value)
    """)
    assert out == ["-1 EIO", "0.0"]


MCU = """
i2c:
  1:
    devices:
      0x60:
        type: tarn_mcu
        block: %(block)s
        registers: {17: 1, 18: 1, 20: 1, 21: 1}
        fan0: [10, 11, 40, 11, 12]
        fan1: [0xff, 0, 0xfe, 1, 0x80]
"""


def test_fan_speed_is_the_median_of_five_reads(board):
    b = board(MCU % {"block": 0xB002})
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        print(read("fan0_speed"), read("fan1_speed"), read("fan0_speed"))
    """)
    # Sorted as unsigned bytes; the second fan0 call starts where the first left off.
    assert out == ["3300 38400 3300"]
    assert sum(1 for l in b.trace() if "reg=0x0d" in l) == 10


@pytest.mark.parametrize("block", [0xB082, 0xB002])
def test_mcu_clears_its_flags(board, block):
    b = board(MCU % {"block": block})
    out, _ = run(b, """
        h = q.qel_tarn_sensor_open()
        print(read("reset_flag0"), read("reset_flag1"), read("fan0_under_flag"),
              read("fan1_under_flag"))
        for name in ("reset_flag0", "reset_flag1", "fan0_under_flag", "fan1_under_flag"):
            getattr(q, f"qel_tarn_sensor_clear_{name}")(h)
        print(read("reset_flag0"), read("reset_flag1"), read("fan0_under_flag"),
              read("fan1_under_flag"))
    """)
    assert out == ["1 1 1 1", "0 0 0 0"]
