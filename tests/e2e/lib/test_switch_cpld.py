"""The switch library, the CPLDs and the CPLD I2C masters against the simulated board: the
switch-library loading and its failure paths, I3C requests of the main CPLD, the plug-in
CPLDs on MDIO and I2C, and the masters' command words, busy polls and time-outs."""
import re
import textwrap

import pytest

CPLDS = {"npu0.cpld.location": "i3c:24", "npu0.cpldA.location": "mdio22:0:0x1c",
         "npu0.cpldC.location": "i2c4:4:0x33"}



def with_db(program):
    """The program, run after the database names the default board's CPLDs."""
    return f"database(**{CPLDS!r})\n" + textwrap.dedent(program)


@pytest.fixture
def default_board(board, source_dir):
    return lambda: board((source_dir / "sim/boards/default.yaml").read_text())


def test_switch_library_loads_once_and_reaches_mdio(default_board):
    b = default_board()
    out, err = b.python("""
        runs = count_script_runs()
        h = q.qel_mdio_open(0)
        print(cenv("IES_SERVER_PORT_FILE"))
        v = c_uint16()
        result(q.qel_mdio_read22(h, 0, 2, byref(v))); print(hex(v.value))
        result(q.qel_mdio_read22_1543(h, 0, 3, 16, byref(v))); print(hex(v.value))
        result(q.qel_mdio_read45(h, 1, 1, 0xC050, byref(v))); print(hex(v.value))
        result(q.qel_mdio_read22(h, 0, 32, byref(v)))
        print(q.qel_mdio_open(6) is None, err())
        q.qel_mdio_close(h)
        q.qel_mdio_close(q.qel_mdio_open(1))
        print("script runs", runs())
    """)
    assert out == ["/run/ies/server.port", "0", "0x141", "0", "0x1011", "0", "0x10",
                   "-1 EINVAL", "True EINVAL", "script runs 1"]
    assert err == ""
    assert b.trace() == [
        "mdio-0 0x00 read22 reg=0x02 data=0x0141",
        "mdio-0 0x00 write22 reg=0x16 data=0x0003",
        "mdio-0 0x00 read22 reg=0x10 data=0x1011",
        "mdio-0 0x01 read45 mmd=1 reg=0xc050 data=0x0010",
    ]


@pytest.mark.parametrize("switch,message", [
    ("{port_file: ~}", None),
    ("{glue: absent}", "qel_mdio_load_ies_library: dlopen failed libswitchglue.so "),
    ("{glue: no-symbol}", "qel_mdio_load_ies_library: dlsym failed "),
])
def test_failed_switch_load_fails_once_per_process(board, switch, message):
    b = board(f"switch: {switch}\nmdio: {{0: {{0: {{c22: {{2: 0x141}}}}}}}}\n")
    out, err = b.python("""
        runs = count_script_runs()
        print(q.qel_mdio_open(0) is None)
        sys.stderr.write("--\\n")
        print(q.qel_mdio_open(0) is None, err())
        print(q.qel_ies_i2c_open(10) is None, err())
        print("script runs", runs())
    """)
    assert out == ["True", "True EOPNOTSUPP", "True EOPNOTSUPP", "script runs 1"]
    first, again = err.split("--\n")
    assert again == ""
    if message is None:
        assert first == ""
    else:
        assert first.startswith(message) and first.count("\n") == 1
    assert b.trace() == []


def test_eeprom_on_switch_buses(board):
    b = board("i2c: {12: {devices: {0x50: {type: regs, registers: {8: 0x44, 9: 0x33, 10: 0x22, 11: 0x11}}}}}\n"
              "switch: {slots: all}\n")
    out, _ = b.python("""
        print(q.qel_eeprom_open(12, 16, 0x50) is None)
        h = q.qel_eeprom_open(12, 8, 0x50)
        v = c_uint32()
        result(q.qel_eeprom_smbus_read4(h, 2, byref(v))); print(hex(v.value))
        result(q.qel_eeprom_smbus_write(h, 3, 0x7e))
        buf = ctypes.create_string_buffer(4)
        result(q.qel_eeprom_read(h, buf, 0, 4))
        w = c_uint16()
        result(q.qel_eeprom_smbus_read_word(h, 0, byref(w)))
    """)
    assert out == ["True", "0", "0x11223344", "0", "-1 EOPNOTSUPP", "-1 EOPNOTSUPP"]
    assert b.trace() == [
        "i2c-12 0x50 read-byte-data reg=0x08 data=44",
        "i2c-12 0x50 read-byte-data reg=0x09 data=33",
        "i2c-12 0x50 read-byte-data reg=0x0a data=22",
        "i2c-12 0x50 read-byte-data reg=0x0b data=11",
        "i2c-12 0x50 write-byte-data reg=0x03 data=7e",
    ]


def test_switch_table_with_only_mdio_slots(board):
    b = board("switch: {slots: mdio}\n")
    out, _ = b.python("""
        print(q.qel_ies_i2c_open(10) is None, err())
        print(q.qel_eeprom_open(10, 8, 0x50) is None, err())
        print(q.qel_mdio_open(0) is not None)
    """)
    assert out == ["True EOPNOTSUPP", "True EOPNOTSUPP", "True"]


SETUP = ["i3c-rdk ccc=0x06 addr=0x7e", "i3c-rdk ccc=0x87 addr=0x17 data=30"]


def test_probed_default_board_reaches_its_main_cpld(default_board):
    # The board's plt db file must put the main CPLD where the board has it.
    b = default_board()
    b.run(b.bin("qel-plt-build"), "-p")
    b.clear_trace()
    out, _ = b.python("""
        h = q.qel_cpld_open()
        v = c_uint32()
        result(q.qel_cpld_read(h, 0, 0, byref(v))); print(hex(v.value))
    """)
    assert out == ["0", "0x10203"]
    assert b.trace() == SETUP + ["i3c-rdk 0x18 write data=00", "i3c-rdk 0x18 read data=0003020100"]


def test_main_cpld_requests(default_board):
    b = default_board()
    out, _ = b.python(with_db("""
        proto("qel_spi_cpld_open", c_void_p)
        proto("qel_spi_cpld_read", c_int, c_void_p, c_uint8, POINTER(c_uint32))
        proto("qel_spi_cpld_write", c_int, c_void_p, c_uint8, c_uint32)
        h = q.qel_spi_cpld_open()
        v = c_uint32()
        result(q.qel_spi_cpld_read(h, 0, byref(v))); print(hex(v.value))
        result(q.qel_spi_cpld_write(h, 2, 0x12345678))
        result(q.qel_spi_cpld_read(h, 3, byref(v))); print(hex(v.value))
        q.qel_spi_cpld_open()
    """))
    assert out == ["0", "0x10203", "0", "0", "0xedcba987"]
    assert b.trace() == SETUP + [
        "i3c-rdk 0x18 write data=00",
        "i3c-rdk 0x18 read data=0003020100",
        "i3c-rdk 0x18 write data=0278563412",
        "i3c-rdk 0x18 write data=03",
        "i3c-rdk 0x18 read data=0387a9cbed",
    ] + SETUP  # every open assigns the address again


def test_main_cpld_echo_mismatch(default_board):
    b = default_board()
    b.ctl("echo-mismatch", "1")
    out, _ = b.python(with_db("""
        h = q.qel_cpld_open()
        v = c_uint32(7)
        ctypes.set_errno(0)
        result(q.qel_cpld_read(h, 0, 0, byref(v))); print(v.value)
        result(q.qel_cpld_read(h, 0, 0, byref(v))); print(hex(v.value))
    """))
    assert out == ["-1 0", "7", "0", "0x10203"]


def test_composite_dispatch(default_board):
    b = default_board()
    out, _ = b.python(with_db("""
        h = q.qel_cpld_open()
        v = c_uint32()
        for id, reg, val in ((ord("A"), 2, 0x12345), (ord("C"), 2, 0xa1b2c3d4)):
            result(q.qel_cpld_write(h, id, reg, val))
            result(q.qel_cpld_read(h, id, reg, byref(v))); print(hex(v.value))
        for id in (ord("B"), ord("D"), ord("E"), 1):
            result(q.qel_cpld_read(h, id, 0, byref(v)))
    """))
    assert out == ["0", "0", "0x2345", "0", "0", "0xa1b2c3d4"] + ["-1 ENODEV"] * 4
    t = b.trace()
    assert t[2:4] == ["mdio-0 0x1c write22 reg=0x02 data=0x2345",
                      "mdio-0 0x1c read22 reg=0x02 data=0x2345"]
    assert [l for l in t if l.startswith("i2c-4")] == [
        f"i2c-4 0x33 write-byte-data reg=0x{8 + i:02x} data={b:02x}" for i, b in
        enumerate((0xd4, 0xc3, 0xb2, 0xa1))] + [
        f"i2c-4 0x33 read-byte-data reg=0x{8 + i:02x} data={b:02x}" for i, b in
        enumerate((0xd4, 0xc3, 0xb2, 0xa1))]


def test_cpld_c_select_line_before_each_access(default_board):
    b = default_board()
    out, _ = b.python("""
        database(**{"npu0.cpld.location": "i3c:24", "npu0.cpldC.location": "i2c4:4:0x33",
                    "npu0.slotC.i2c_select": "gpio:1:7:1"})
        h = q.qel_cpld_open()
        v = c_uint32()
        result(q.qel_cpld_read(h, ord("C"), 0, byref(v))); print(hex(v.value))
    """)
    assert out == ["0", "0x30001"]
    assert b.trace()[2:5] == ["gpio-1 7 request-output value=1 consumer=qel_pin",
                              "gpio-1 7 release",
                              "i2c-4 0x33 read-byte-data reg=0x00 data=01"]


def test_plug_in_cpld_needs_the_switch_only_when_configured(board, source_dir):
    text = (source_dir / "sim/boards/default.yaml").read_text()
    b = board(re.sub(r"(?m)^switch:\n  port_file: .*$", "switch: {glue: absent}", text))
    out, err = b.python("""
        database(**{"npu0.cpld.location": "i3c:24"})
        print(q.qel_cpld_open() is not None)
        database(**{"npu0.cpld.location": "i3c:24", "npu0.cpldA.location": "mdio22:0:0x1c"})
        print(q.qel_cpld_open() is None)
    """)
    assert out == ["True", "True"]
    assert "dlopen failed libswitchglue.so" in err


def test_main_cpld_master_transfer(default_board):
    b = default_board()
    out, _ = b.python(with_db("""
        import time
        h = q.qel_i2c_open(20)
        v = c_uint8()
        result(q.qel_i2c_read(h, 0x50, 0, byref(v))); print(hex(v.value))
        result(q.qel_i2c_write(h, 0x51, 3, 0x5a))
        time.sleep(0.01)  # the EEPROM's write cycle
        result(q.qel_i2c_read(h, 0x51, 3, byref(v))); print(hex(v.value))
    """))
    assert out == ["0", "0xd", "0", "0", "0x5a"]
    rd = (4 << 28) | (0x50 << 9) | 0x100
    wr = (4 << 28) | (0x51 << 9) | 3

    def frame(reg, value):
        return (bytes([reg]) + value.to_bytes(4, "little")).hex()

    idle = ["i3c-rdk 0x18 write data=30", "i3c-rdk 0x18 read data=" + frame(48, 0)]
    t = b.trace()[2:]
    busy_then_idle = lambda cmd: (["i3c-rdk 0x18 write data=30",
                                   "i3c-rdk 0x18 read data=" + frame(48, cmd | 3 << 26)] * 3 +
                                  ["i3c-rdk 0x18 write data=30",
                                   "i3c-rdk 0x18 read data=" + frame(48, cmd)])
    # The master's own transfer is traced before the command write that started it.
    assert t[:12] == idle + ["i2c-20 0x50 read-byte-data reg=0x00 data=0d",
                             "i3c-rdk 0x18 write data=" + frame(48, rd)] + busy_then_idle(rd)
    assert t[12:14] == ["i3c-rdk 0x18 write data=31", "i3c-rdk 0x18 read data=" + frame(49, 0x0d)]
    # A write puts the data register first, then the command.
    assert t[14:18] == ["i3c-rdk 0x18 write data=30", "i3c-rdk 0x18 read data=" + frame(48, rd),
                        "i3c-rdk 0x18 write data=" + frame(49, 0x5a),
                        "i2c-20 0x51 write-byte-data reg=0x03 data=5a"]
    assert t[18] == "i3c-rdk 0x18 write data=" + frame(48, wr)


def test_plug_in_cpld_master_transfer(default_board):
    b = default_board()
    b.python(with_db("""
        h = q.qel_i2c_open(33)
        result(q.qel_i2c_write(h, 0x50, 3, 0x5a))
    """))
    assert [l for l in b.trace() if l.startswith("mdio")] == [
        "mdio-0 0x1c read22 reg=0x1e data=0x0000",
        "mdio-0 0x1c write22 reg=0x1d data=0x005a",
        "mdio-0 0x1c write22 reg=0x1e data=0x1000",
        "mdio-0 0x1c write22 reg=0x1c data=0xa003",
        "mdio-0 0x1c read22 reg=0x1e data=0x1c00",
        "mdio-0 0x1c read22 reg=0x1e data=0x1c00",
        "mdio-0 0x1c read22 reg=0x1e data=0x1000",
    ]


@pytest.fixture
def stuck_board(board, source_dir):
    """The default board with masters that never leave their busy state."""
    def make():
        text = (source_dir / "sim/boards/default.yaml").read_text()
        text = text.replace("    busy_polls: 3 ", "    busy_polls: 100000000 ")
        text = text.replace("  A:\n", "  A:\n    busy_polls: 100000000\n")
        return board(text)
    return make


@pytest.mark.parametrize("bus,cpld,status,name", [
    (16, "main", "i3c-rdk 0x18 read data=30", "cpld_i2c_busy_wait_spi"),
    (32, "A", "mdio-0 0x1c read22 reg=0x1e", "cpld_i2c_busy_wait_mdio"),
])
def test_stuck_master_times_out(stuck_board, bus, cpld, status, name):
    b = stuck_board()
    out, err = b.python(with_db(f"""
        import time
        h = q.qel_i2c_open({bus})
        v = c_uint8()
        t0 = time.monotonic()
        result(q.qel_i2c_read(h, 0x50, 0, byref(v)))
        print(time.monotonic() - t0 > 0.1)
        result(q.qel_i2c_read(h, 0x50, 0, byref(v)))
        print(cpld_i2c_semaphore())
    """))
    assert out == ["-1 EBUSY", "True", "-1 EBUSY", "1"]
    assert err == f"{name}() timed out\n" * 2
    polls = sum(1 for l in b.trace() if l.startswith(status))
    assert polls >= 2 * 22  # both waits polled at least 22 times


def test_tool_stopped_in_a_transfer_leaves_the_semaphore_free(stuck_board):
    b = stuck_board()
    # SIGTERM arrives in the middle of a transfer; it takes effect only after the post.
    _, err = b.python(with_db("""
        import signal, time
        h = q.qel_i2c_open(16)
        if os.fork() == 0:
            time.sleep(0.03)
            os.kill(os.getppid(), signal.SIGTERM)
            os._exit(0)
        v = c_uint8()
        q.qel_i2c_read(h, 0x50, 0, byref(v))
        time.sleep(5)
        print("not stopped")
    """), check=False)
    assert err == "cpld_i2c_busy_wait_spi() timed out\n"
    out, _ = b.python("print(cpld_i2c_semaphore())")
    assert out == ["1"]


def test_tool_killed_in_a_transfer_is_recovered_from(stuck_board):
    b = stuck_board()
    # SIGKILL cannot be held off: the killed tool leaves the semaphore taken, and the next
    # transfer takes it over from the dead holder instead of hanging.
    out, err = b.python(with_db("""
        import signal, time
        pid = os.fork()
        if pid == 0:
            h = q.qel_i2c_open(16)
            q.qel_i2c_read(h, 0x50, 0, byref(c_uint8()))
            os._exit(0)
        while cpld_i2c_semaphore() != 0:
            time.sleep(0.001)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        print(cpld_i2c_semaphore())
        h = q.qel_i2c_open(16)
        t0 = time.monotonic()
        result(q.qel_i2c_read(h, 0x50, 0, byref(c_uint8())))
        print(time.monotonic() - t0 < 5, cpld_i2c_semaphore())
    """))
    assert out == ["0", "-1 EBUSY", "True 1"]
    assert err == ("semaphore /cpld.i2c: its holder died; taking it over\n"
                   "cpld_i2c_busy_wait_spi() timed out\n")
