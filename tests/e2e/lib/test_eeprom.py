"""EEPROM and SMBus handles on the Linux adapters of a simulated board: block transfers over
plain I2C and over SMBus-only adapters, 32-bit registers, the select line, the virtual buses."""

BOARD = """
    i2c:
      0:
        kind: smbus
        devices:
          0x50: {type: eeprom, size: 256, offset_bits: 8, write_ms: 0, data: "00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff"}
          0x40:
            type: regs
            registers: {8: 0x44, 9: 0x33, 10: 0x22, 11: 0x11}
      1:
        kind: i2c
        devices:
          0x50: {type: eeprom, size: 4096, offset_bits: 16, page: 32, data: {0x123: "a1 a2 a3"}}
          0x51: {type: eeprom, size: 256, offset_bits: 8, data: {0x23: "5a"}}
    gpio:
      0: {lines: 16}
"""


def test_block_reads_and_writes_on_plain_i2c(board):
    b = board(BOARD)
    out, _ = b.python("""
        buf = ctypes.create_string_buffer(16)
        h16 = q.qel_eeprom_open(1, 16, 0x50)
        result(q.qel_eeprom_read(h16, buf, 0x123, 16))
        print(buf.raw[:3].hex())
        h8 = q.qel_eeprom_open(1, 8, 0x51)
        result(q.qel_eeprom_read(h8, buf, 0x123, 1))
        print(buf.raw[:1].hex())
        result(q.qel_eeprom_write(h16, b"\\xde\\xad", 0x200, 2))
        result(q.qel_eeprom_write(h8, b"\\xbe", 0x10, 1))
    """)
    assert out == ["16", "a1a2a3", "1", "5a", "4", "2"]
    assert b.trace() == [
        "i2c-1 0x50 write data=0123",
        "i2c-1 0x50 read data=a1a2a3ffffffffffffffffffffffffff",
        "i2c-1 0x51 write data=23",
        "i2c-1 0x51 read data=5a",
        "i2c-1 0x50 write data=0200dead",
        "i2c-1 0x51 write data=10be",
    ]


def test_block_transfers_byte_by_byte_on_smbus_only_adapter(board):
    b = board(BOARD)
    out, _ = b.python("""
        h = q.qel_eeprom_open(0, 8, 0x50)
        buf = ctypes.create_string_buffer(4)
        result(q.qel_eeprom_write(h, b"\\x01\\x02", 0xFF, 2))
        result(q.qel_eeprom_read(h, buf, 0x1FE, 4))
        print(buf.raw.hex())
    """)
    # Commands wrap from 255 to 0; only the offset's low byte is used.
    assert out == ["0", "0", "ff010211"]
    assert b.trace() == [
        "i2c-0 0x50 write-byte-data reg=0xff data=01",
        "i2c-0 0x50 write-byte-data reg=0x00 data=02",
        "i2c-0 0x50 read-byte-data reg=0xfe data=ff",
        "i2c-0 0x50 read-byte-data reg=0xff data=01",
        "i2c-0 0x50 read-byte-data reg=0x00 data=02",
        "i2c-0 0x50 read-byte-data reg=0x01 data=11",
    ]


def test_argument_errors_touch_no_bus(board):
    b = board(BOARD)
    out, _ = b.python("""
        buf = ctypes.create_string_buffer(300)
        h = q.qel_eeprom_open(1, 16, 0x50)
        result(q.qel_eeprom_read(h, buf, 0, 257))
        result(q.qel_eeprom_read(h, buf, 0x10000, 1))
        result(q.qel_eeprom_write(h, buf, -1, 1))
        v = c_uint8()
        result(q.qel_eeprom_smbus_read(h, 0, byref(v)))
        h8 = q.qel_eeprom_open(0, 8, 0x50)
        result(q.qel_eeprom_smbus_read_block(h8, 0, buf, 33))
        result(q.qel_eeprom_smbus_read_block(h8, 0, buf, 0))
        result(q.qel_eeprom_smbus_set_busaddr(h8, 0x80))
        print(q.qel_eeprom_open(16, 8, 0) is None, err())
        print(q.qel_eeprom_open(0, 12, 0) is None, err())
        print(q.qel_eeprom_open(8, 8, 0) is None, err())
    """)
    assert out == ["-1 EINVAL"] * 7 + ["True EINVAL", "True EINVAL", "True ENOENT"]
    assert b.trace() == []


def test_registers_of_four_bytes(board):
    b = board(BOARD)
    out, _ = b.python("""
        h = q.qel_eeprom_open(0, 8, 0x40)
        v = c_uint32()
        result(q.qel_eeprom_smbus_read4(h, 2, byref(v)))
        print(hex(v.value))
        result(q.qel_eeprom_smbus_write4(h, 3, 0xA1B2C3D4))
    """)
    assert out == ["0", "0x11223344", "0"]
    assert b.trace() == [
        "i2c-0 0x40 read-byte-data reg=0x08 data=44",
        "i2c-0 0x40 read-byte-data reg=0x09 data=33",
        "i2c-0 0x40 read-byte-data reg=0x0a data=22",
        "i2c-0 0x40 read-byte-data reg=0x0b data=11",
        "i2c-0 0x40 write-byte-data reg=0x0c data=d4",
        "i2c-0 0x40 write-byte-data reg=0x0d data=c3",
        "i2c-0 0x40 write-byte-data reg=0x0e data=b2",
        "i2c-0 0x40 write-byte-data reg=0x0f data=a1",
    ]


def test_select_line_values(board):
    b = board(BOARD)
    out, _ = b.python("""
        database(**{"npu0.slotA.i2c_select": "gpio:0:5:1", "npu0.slotB.i2c_select": "gpio:0:5"})
        db = q.qel_plt_open(os.O_RDONLY)
        h = q.qel_eeprom_open(0, 8, 0x50)
        for slot in (0, ord("B"), ord("C"), ord("A")):
            print(q.qel_eeprom_smbus_read_i2c_select(h, db, slot))
    """)
    assert out == ["0", "-1", "0", "0"]
    assert b.trace() == []


def test_select_line_is_driven_inside_the_bus_lock(board):
    b = board(BOARD)
    # Another process holds the bus lock; the call must wait for it before touching the line.
    out, _ = b.python("""
        import fcntl, time
        database(**{"npu0.slotA.i2c_select": "gpio:0:5:1"})
        lock = os.open("/dev/i2c-0", os.O_RDWR)
        fcntl.flock(lock, fcntl.LOCK_EX)
        pid = os.fork()
        if pid == 0:
            db = q.qel_plt_open(os.O_RDONLY)
            h = q.qel_eeprom_open(0, 8, 0x50)
            q.qel_eeprom_smbus_read_i2c_select(h, db, ord("A"))
            v = c_uint8()
            r = q.qel_eeprom_smbus_read(h, 3, byref(v))
            os._exit(0 if r == 0 and v.value == 0x33 else 1)
        time.sleep(0.3)
        print("gpio before unlock:", any("gpio" in l for l in trace()))
        fcntl.flock(lock, fcntl.LOCK_UN)
        print("child:", os.waitpid(pid, 0)[1])
    """)
    assert out == ["gpio before unlock: False", "child: 0"]
    assert b.trace() == [
        "gpio-0 5 request-output value=1 consumer=qel_pin",
        "gpio-0 5 release",
        "i2c-0 0x50 read-byte-data reg=0x03 data=33",
    ]


def test_virtual_buses_on_linux_adapters(board):
    b = board(BOARD)
    out, _ = b.python("""
        h = q.qel_i2c_open(1)
        v = c_uint8()
        result(q.qel_i2c_read(h, 0x51, 0x23, byref(v)))
        print(hex(v.value))
        result(q.qel_i2c_write(h, 0x51, 0x24, 0x6b))
        result(q.qel_i2c_read(h, 0x80, 0, byref(v)))
        print(q.qel_i2c_open(64) is None, err())
        q.qel_i2c_close(h)
    """)
    assert out == ["0", "0x5a", "0", "-1 EINVAL", "True EINVAL"]
    assert b.trace() == [
        "i2c-1 0x51 read-byte-data reg=0x23 data=5a",
        "i2c-1 0x51 write-byte-data reg=0x24 data=6b",
    ]


def test_block_transfers_follow_the_adapter_capabilities(board):
    # Byte-wise reads need SMBus read-byte, byte-wise writes SMBus write-byte; neither is EOPNOTSUPP.
    b = board("""
        i2c:
          2: {kind: smbus, funcs: 0x20000, devices: {0x50: {type: eeprom, size: 256, offset_bits: 8, data: "7a"}}}
          3: {kind: smbus, funcs: 0x40000, devices: {0x50: {type: eeprom, size: 256, offset_bits: 8, write_ms: 0}}}
          4: {kind: smbus, funcs: 0, devices: {0x50: {type: eeprom, size: 256, offset_bits: 8}}}
    """)
    out, _ = b.python("""
        buf = ctypes.create_string_buffer(1)
        for bus in (2, 3, 4):
            h = q.qel_eeprom_open(bus, 8, 0x50)
            result(q.qel_eeprom_read(h, buf, 0, 1))
            result(q.qel_eeprom_write(h, b"\\x5b", 0, 1))
    """)
    assert out == ["0", "-1 EOPNOTSUPP", "-1 EOPNOTSUPP", "0", "-1 EOPNOTSUPP", "-1 EOPNOTSUPP"]
    assert b.trace() == [
        "i2c-2 0x50 read-byte-data reg=0x00 data=7a",
        "i2c-3 0x50 write-byte-data reg=0x00 data=5b",
    ]
