"""The main CPLD on I3C, the switch API stand-ins with MDIO and switch I2C, port I/O through
the fault handler, and /dev/mem regions, driven by boardsim-probe."""
import textwrap

import pytest

from simboard import boardsim


@pytest.fixture
def probe(bin_dir):
    return str(bin_dir / "boardsim-probe")


def lines(p):
    return p.stdout.splitlines()


def test_main_cpld_on_i3c(make_board, probe):
    b = make_board()
    b.clear_trace()
    p = b.run(probe, "i3c", "sel:24:0", "rst", "seta:23:0x30", "sel:24:0", "rd:24",
              "wr:24:2:0x12345678", "sel:24:3", "rd:24", "wr:24:0:0", "sel:24:0", "rd:24")
    assert lines(p) == [
        "sel:24:0 Input/output error",  # no dynamic address before the set-up pair
        "rst ok", "seta:23:0x30 ok", "sel:24:0 ok",
        "reg=0x00 value=0x00010203",
        "wr:24:2:0x12345678 ok", "sel:24:3 ok",
        "reg=0x03 value=0xedcba987",    # reads back the inverse of register 2
        "wr:24:0:0 ok", "sel:24:0 ok",
        "reg=0x00 value=0x00010203",    # read-only
    ]
    assert b.trace()[:5] == [
        "i3c-rdk 0x18 write data=00 error=EIO",
        "i3c-rdk ccc=0x06 addr=0x7e",
        "i3c-rdk ccc=0x87 addr=0x17 data=30",
        "i3c-rdk 0x18 write data=00",
        "i3c-rdk 0x18 read data=0003020100",
    ]
    # A new open resets the dynamic addresses: transfers wait for the set-up again.
    assert lines(b.run(probe, "i3c", "rst", "sel:24:0")) == ["rst ok", "sel:24:0 Input/output error"]

    # Registers that read a fixed value for some reads, self-clearing bits, echo mismatch.
    setup = ["rst", "seta:23:0x30"]
    p = b.run(probe, "i3c", *setup, "sel:24:0x10", "rd:24", "rd:24", "rd:24", "rd:24",
              "wr:24:0x20:0xf0000001", "sel:24:0x20", "rd:24")
    assert [l for l in lines(p) if l.startswith("reg")] == [
        "reg=0x10 value=0x00000002"] * 3 + ["reg=0x10 value=0x00000000",
                                            "reg=0x20 value=0x00000001"]
    b.ctl("fail", "i3c", "2", "ETIMEDOUT")
    p = b.run(probe, "i3c", *setup, "sel:24:0")
    assert lines(p) == ["rst ok", "seta:23:0x30 Connection timed out", "sel:24:0 Input/output error"]
    b.ctl("echo-mismatch", "1")
    p = b.run(probe, "i3c", *setup, "sel:24:0", "rd:24", "rd:24")
    assert lines(p)[-2:] == ["reg=0x01 value=0x00010203", "reg=0x00 value=0x00010203"]


def test_main_cpld_i2c_master(make_board, probe):
    b = make_board()
    setup = ["rst", "seta:23:0x30"]
    # Read offset 0 of the QSFP module at 0x50 behind master 4 (bus 20), polling the status.
    cmd = (4 << 28) | (0x50 << 9) | 0x100 | 0
    p = b.run(probe, "i3c", *setup, f"wr:24:48:{cmd}", "sel:24:48", "rd:24", "rd:24", "rd:24",
              "rd:24", "sel:24:49", "rd:24")
    regs = [l for l in lines(p) if l.startswith("reg")]
    busy = cmd | (3 << 26)
    assert regs == [f"reg=0x30 value=0x{busy:08x}"] * 3 + [f"reg=0x30 value=0x{cmd:08x}",
                                                           "reg=0x31 value=0x0000000d"]
    assert "i2c-20 0x50 read-byte-data reg=0x00 data=0d" in b.trace()
    # Page byte 127 selects the upper page: write page 1 through the master, read 128.
    write_cmd = (4 << 28) | (0x50 << 9) | 127
    read_cmd = (4 << 28) | (0x50 << 9) | 0x100 | 128
    p = b.run(probe, "i3c", *setup, "wr:24:49:1", f"wr:24:48:{write_cmd}",
              f"wr:24:48:{read_cmd}", "sel:24:49", "rd:24")
    assert lines(p)[-1] == "reg=0x31 value=0x000000ff"  # page 1 is blank
    # Nothing at the address: the data register reads all ones.
    absent = (4 << 28) | (0x52 << 9) | 0x100
    p = b.run(probe, "i3c", *setup, "wr:24:49:0", f"wr:24:48:{absent}", "sel:24:49", "rd:24")
    assert lines(p)[-1] == "reg=0x31 value=0x000000ff"


def test_switch_api_mdio_and_switch_i2c(make_board, probe):
    b = make_board()
    b.clear_trace()
    p = b.run(probe, "switch", "load", "open:0", "r22:0:2", "w22:0:22:3", "r22:0:16",
              "w22:0:22:0", "r22:0:16", "r45:1:1:0xc050", "w45:1:1:0xc050:0", "r45:1:1:0xc050",
              "w45:1:30:14:0x0300", "r45:1:30:14", "r22:0x1c:0", "r22:5:0", "i2c:10:0x50:1")
    assert lines(p) == [
        "port file /run/ies/server.port", "slots 1111111111", "open ok",
        "0x0141", "w22:0:22:3 ok", "0x1011",       # MVL1543 page 3, register 16
        "w22:0:22:0 ok", "0x0000",                 # page 0, register 16
        "0x0010", "w45:1:1:0xc050:0 ok", "0x0010",  # read-only
        "w45:1:30:14:0x0300 ok", "0x0300",
        "0x0102",                                  # CPLD A on clause 22
        "0xffff",                                  # no PHY at 5
        "0x0004",                                  # switch I2C bus 10
    ]
    assert b.trace()[:2] == ["mdio-0 0x00 read22 reg=0x02 data=0x0141",
                             "mdio-0 0x00 write22 reg=0x16 data=0x0003"]
    b.ctl("fail", "mdio-0", "0x01", "2", "EIO")
    p = b.run(probe, "switch", "load", "open:0", "r45:1:1:2", "r45:1:1:2", "r45:1:1:2")
    assert lines(p)[3:] == ["0x002b", "r45:1:1:2 error Input/output error", "0x002b"]
    b.ctl("fail", "mdio-0", "0x01", "1", "SIGINT")
    p = b.run(probe, "switch", "load", "open:0", "r45:1:1:2", check=False)
    assert p.returncode == 128 + 2


@pytest.mark.parametrize("switch,expect", [
    ("{port_file: ~}", ["no port file"]),
    ("{glue: absent}", ["port file /run/ies/server.port", "dlopen failed"]),
    ("{glue: no-symbol}", ["port file /run/ies/server.port", "dlsym failed"]),
    ("{slots: mdio}", ["port file /run/ies/server.port", "slots 1111110000", "no i2c slots"]),
])
def test_switch_api_failure_variants(make_board, probe, switch, expect):
    b = make_board(f"switch: {switch}\ni2c: {{10: {{}}}}\n")
    p = b.run(probe, "switch", "load", "i2c:10:0x50:0", check=False)
    assert lines(p) == expect


PORTS = textwrap.dedent("""
    ec:
      registers: {0x10: 0x5a}
    superio:
      global: {0x20: 0xd4}
      ld: {7: {0x30: 0x01}}
      gpio: 0xa5
    """)


def test_port_io_in_every_encoding(make_board, probe):
    b = make_board(PORTS)
    b.clear_trace()
    p = b.run(probe, "port",
              # EC read of register 0x10 through the index/data window (DX forms).
              "obdd:0xa04:0x10", "obdd:0xa05:0", "obdd:0xa06:1", "ibdd:0xa07",
              # Super-I/O: outside the 87 87 ... AA window the chip does not answer.
              "ibii:0x2f", "obii:0x2e:0x87", "obii:0x2e:0x87", "obii:0x2e:0x07", "obii:0x2f:7",
              "obii:0x2e:0x30", "ibii:0x2f", "obii:0x2e:0xaa", "ibii:0x2f",
              # Word and long forms, immediate and DX: bytes of successive ports.
              "owdd:0xa00:0", "iwdd:0xa02", "iwii:0x2e", "ildd:0xa00")
    assert lines(p) == ["0x5a", "0xff", "0x1", "0xff", "0xffa5", "0xffff", "0xffa5ff00"]
    t = b.trace()
    assert "ec read reg=0x10 data=0x5a" in t
    assert "superio write ldn=0x07 reg=0x07 data=0x07" in t
    assert "superio read ldn=0x07 reg=0x30 data=0x01" in t
    assert "port inw 0x0a02 data=0xffa5" in t


def test_ec_writes_and_their_timing_in_the_trace(make_board, probe):
    b = make_board(PORTS)
    seq = lambda reg, val: [f"obdd:0xa04:{reg}", "obdd:0xa05:0", "obdd:0xa06:1", f"obdd:0xa07:{val}"]
    b.run(probe, "port", *seq(0xf3, 1), *seq(0xf2, 1))
    t = b.trace()
    assert "ec fault: registers 0xf2 and 0xf3 both set" in t
    # Time stamps let a test measure the waits between writes.
    stamped = [int(l.split()[0]) for l in b.trace(stamps=True)]
    assert len(stamped) == len(t) and stamped == sorted(stamped)
    # The second sequence came without the 10 ms wait after the first write.
    assert any(l.startswith("ec fault: access ") for l in t)
    b.clear_trace()
    b.run(probe, "port", *seq(0xf3, 0), "sleep:0.011", *seq(0xf2, 0))
    assert not [l for l in b.trace() if l.startswith("ec fault")]
    # Without the handler's ioperm the instruction faults as on any machine.
    p = b.run("env", "-u", "LD_PRELOAD", probe, "port", "ibdd:0xa07", check=False)
    assert p.returncode != 0


def test_dev_mem_regions(make_board, probe):
    b = make_board("mem:\n  0x87e0d0000000: {size: 0x2000, data: {0x1010: \"78563412\"}}\n")
    p = b.sh(f"{probe} mem 0x87e0d0001010; {probe} mem 0x87e0d0000008 0xcafef00d; "
             f"{probe} mem 0x87e0d0000008; {probe} memio 0x87e0d0000008 4; "
             f"{probe} mem 0x87e0d0002000; {probe} memio 0x1000 4; true")
    assert lines(p) == ["0x12345678", "0xcafef00d", "0df0feca",
                        "mmap Operation not permitted", "read Bad address"]
    assert "mem mmap addr=0x87e0d0001000 len=0x1000" in b.trace()


def test_i2c_cpld_registers_are_four_byte_registers(make_board):
    b = make_board()
    out = b.sh("for r in 0 1 2 3; do i2cget -y 4 0x33 $r; done").stdout.split()
    assert out == ["0x01", "0x00", "0x03", "0x00"]  # register 0 = 0x00030001, LSB first


def test_mdio_cpld_i2c_master(make_board, probe):
    b = make_board(textwrap.dedent("""
        cpld:
          main: {}
          A: {mdio: {bus: 2, addr: 0x1c, clause: 22}, busy_polls: 1}
        i2c:
          33: {devices: {0x50: {type: eeprom, write_ms: 0}}}
        """))
    # Master 1 of CPLD A (bus 33): data in 29, command high half in 30, low half in 28.
    p = b.run(probe, "switch", "load", "open:2", "w22:0x1c:29:0x5a", "w22:0x1c:30:0x1000",
              "w22:0x1c:28:0xa003", "r22:0x1c:30", "r22:0x1c:30",
              "w22:0x1c:28:0xa103", "r22:0x1c:30", "r22:0x1c:30", "r22:0x1c:29")
    assert lines(p)[6:] == ["0x1c00", "0x1000", "w22:0x1c:28:0xa103 ok", "0x1c00", "0x1000",
                            "0x005a"]
    assert b.ctl("get", "i2c-33", "0x50", "3", "1").stdout.strip() == "5a"
    assert "i2c-33 0x50 write-byte-data reg=0x03 data=5a" in b.trace()


@pytest.mark.parametrize("npu, complaint", [
    ("{bar0: {0x20000000000: 0x800000}, family: tx3}", "npu: bad setting: family tx3"),
    ("{bar0: {0x20000000000: 0x800000}, csr: {0x10: zz}}", "npu: bad setting: csr 0x10 zz"),
    ("{bar0: {0x20000000000: 0x800000}, speed: 3}", "npu: bad setting: speed 3"),
    ("{bar0: {0x20000000000: -1}}", "npu.bar0.0x20000000000: BASE: SIZE"),
])
def test_npu_settings_are_checked_when_written(tmp_path, npu, complaint):
    f = tmp_path / "npu.yaml"
    f.write_text(f"npu: {npu}\n")
    p = boardsim("init", tmp_path / "b", f, check=False)
    assert p.returncode == 1 and complaint in p.stderr


def test_ctl_npu_appends_checked_settings(make_board):
    b = make_board("npu: {bar0: {0x20000000000: 0x800000}, mac_busy: 2}\n")
    assert b.ctl("npu", "csr", "0x87e006001740", "0xff").returncode == 0
    assert b.ctl("npu", "mac-busy", "x", check=False).returncode == 2
    assert b.ctl("npu", "turbo", "1", check=False).returncode == 2
    assert (b.path / "state/npu.conf").read_text() == "mac-busy 2\ncsr 0x87e006001740 0xff\n"
    assert make_board("{}", name="bare").ctl("npu", "mac-busy", "1", check=False).returncode == 1
