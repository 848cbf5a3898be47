"""qel-cpld on a simulated board with a main CPLD, MDIO CPLDs A and B and an I2C CPLD C: the
exact read line the CPLD updater takes, the selector and number cuts, the errors, and the
scratch-register test passing, failing, and stopped by a signal."""
import pytest

BOARD = """
    cpld:
      main:
        i3c: 24
        registers:
          0x01: {value: 0x1a2b, access: ro}
          0x02: 0
          0x03: {inverse_of: 2, access: ro}
      A:
        mdio: {bus: 0, addr: 0x1c, clause: 22}
        registers:
          0x00: {value: 0x0102, access: ro}
          0x02: 0
          0x03: {inverse_of: 2, access: ro}
      B:                                   # its invert register does not follow the scratch
        mdio: {bus: 0, addr: 0x1d, clause: 22}
        registers:
          0x03: {value: 0x0f0f, access: ro}
    i2c:
      4:
        kind: smbus
        devices:
          0x33:                            # CPLD C: register R is bytes 4R to 4R + 3
            type: regs
            registers: {0: 0x01, 2: 0x03, 12: {inverse_of: 8}, 13: {inverse_of: 9},
                        14: {inverse_of: 10}, 15: {inverse_of: 11}}
"""

CPLDS = {"npu0.cpld.location": "i3c:24", "npu0.cpldA.location": "mdio22:0:0x1c",
         "npu0.cpldB.location": "mdio22:0:0x1d", "npu0.cpldC.location": "i2c4:4:0x33"}

SETUP = ["i3c-rdk ccc=0x06 addr=0x7e", "i3c-rdk ccc=0x87 addr=0x17 data=30"]


@pytest.fixture
def b(board):
    b = board(BOARD)
    b.database(CPLDS)
    return b


@pytest.mark.parametrize("args,out,trace", [
    (["1"], "0x00001a2b\n", SETUP + ["i3c-rdk 0x18 write data=01", "i3c-rdk 0x18 read data=012b1a0000"]),
    # the register is cut to 8 bits, the value to 32
    (["0x101"], "0x00001a2b\n", SETUP + ["i3c-rdk 0x18 write data=01", "i3c-rdk 0x18 read data=012b1a0000"]),
    (["2", "0x1FFFFFFFF"], "", SETUP + ["i3c-rdk 0x18 write data=02ffffffff"]),
    (["-mA", "0"], "0x00000102\n", SETUP + ["mdio-0 0x1c read22 reg=0x00 data=0x0102"]),
    # only the first character of -m counts
    (["-m", "Cpu", "0"], "0x00030001\n",
     SETUP + [f"i2c-4 0x33 read-byte-data reg=0x0{i} data={v}" for i, v in enumerate(["01", "00", "03", "00"])]),
])
def test_register_access(b, args, out, trace):
    mark = len(b.trace())
    p = b.run("qel-cpld", *args)
    assert (p.returncode, p.stdout, p.stderr) == (0, out, "")
    assert b.trace()[mark:] == trace


@pytest.mark.parametrize("args,err", [
    (["-ma", "1"], "Error with cpld read. No such device.\n"),
    (["-mD", "1"], "Error with cpld read. No such device.\n"),
    (["-mD", "1", "5"], "Error with cpld write. No such device.\n"),
    # the count is checked before anything is opened, without the usage text
    ([], "You must specify a single register and may have an optional value to write.\n"),
    (["1", "2", "3"], "You must specify a single register and may have an optional value to write.\n"),
])
def test_refusals(b, args, err):
    p = b.run("qel-cpld", *args)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", err)


def test_open_failure_and_usage(board):
    b = board(BOARD)
    p = b.run("qel-cpld", "1")
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr.startswith("Error opening cpld handle. ")
    h = b.run("qel-cpld", "-h")
    assert (h.returncode, h.stdout.splitlines()[1:]) == (0, [
        "", "  -t           Run a connection test to the CPLD.",
        "  -mX          Talk to phymod X. it should be A or B.",
        "  -h           Display this help information."])
    p = b.run("qel-cpld", "-x")
    assert (p.returncode, p.stdout) == (1, h.stdout)


def test_scratch_test_of_the_main_cpld(b):
    mark = len(b.trace())
    p = b.run("qel-cpld", "-t", "ignored")
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    writes = [r for r in b.trace()[mark:] if r.startswith("i3c-rdk 0x18 write data=02")]
    # k in both 16-bit halves, k = 0 to 4095
    assert len(writes) == 4096
    assert writes[:3] == ["i3c-rdk 0x18 write data=0200000000", "i3c-rdk 0x18 write data=0201000100",
                          "i3c-rdk 0x18 write data=0202000200"]
    assert writes[-1] == "i3c-rdk 0x18 write data=02ff0fff0f"


@pytest.mark.parametrize("letter,patterns,per_pattern", [("A", 4096, 2), ("C", 256, 8)])
def test_scratch_test_of_module_cplds(b, letter, patterns, per_pattern):
    mark = len(b.trace())
    p = b.run("qel-cpld", f"-m{letter}", "-t")
    assert (p.returncode, p.stderr) == (0, "")
    t = b.trace()[mark:]
    assert len(t) == len(SETUP) + patterns * per_pattern
    assert t[-per_pattern // 2:] == (
        ["mdio-0 0x1c read22 reg=0x03 data=0xf000"] if letter == "A" else
        [f"i2c-4 0x33 read-byte-data reg=0x{r:02x} data={v}" for r, v in
         [(12, "00"), (13, "ff"), (14, "ff"), (15, "ff")]])


def test_scratch_test_mismatch_and_failed_read(b):
    p = b.run("qel-cpld", "-mB", "-t")
    assert p.returncode == 1
    assert p.stderr.startswith(
        "Error value read 0x00000f0f does not match invert of value written 0x00000fff\n"
        "Error with cpld test. ")
    # a failed read stands in the written pattern, which never matches its own inverse
    b.ctl("fail", "i3c", "4", "EIO")
    p = b.run("qel-cpld", "-t")
    assert p.returncode == 1
    assert p.stderr == ("Error reading from CPLD invert scratch Input/output error\n"
                        "Error value read 0x00000000 does not match invert of value written "
                        "0xffffffff\n"
                        "Error with cpld test. Input/output error.\n")


def test_signal_ends_the_test_after_the_pattern_under_way(b):
    # the third MDIO call is the write of pattern 1; its read and compare still run
    b.ctl("fail", "mdio-0", "0x1c", "3", "SIGINT")
    mark = len(b.trace())
    p = b.run("qel-cpld", "-mA", "-t")
    assert p.returncode == 1 and p.stderr.startswith("Error with cpld test. ")
    assert b.trace()[mark:][len(SETUP):] == [
        "mdio-0 0x1c write22 reg=0x02 data=0x0000", "mdio-0 0x1c read22 reg=0x03 data=0xffff",
        "mdio-0 0x1c write22 reg=0x02 data=0x0001", "mdio-0 0x1c read22 reg=0x03 data=0xfffe"]
