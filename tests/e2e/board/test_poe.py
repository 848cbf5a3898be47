"""qel-poe on the PoE MCU at 0x40: the display, setting AT or AF, the bus 4 then 2 fall-back,
and the failures."""
import pytest

MCU = "{0x40: {type: regs, registers: {0xf1: 0x12, 0xf5: %s}}}"


def poe_board(bus=4, power=1):
    return f"i2c: {{{bus}: {{kind: smbus, devices: {MCU % power}}}}}\n"


def accesses(b):
    return [" ".join(l.split()[:4]) + (" " + l.split()[4] if "write" in l else "")
            for l in b.trace()]


@pytest.mark.parametrize("power,setting", [(0, "AF"), (1, "AT"), (2, "Invalid"), (0xff, "Invalid")])
def test_display(board, power, setting):
    b = board(poe_board(power=power))
    assert b.tool("qel-poe", "-e") == (0, f"MCU version 0x12\nMCU PoE power setting {setting}\n", "")
    assert accesses(b) == ["i2c-4 0x40 read-byte-data reg=0xf1", "i2c-4 0x40 read-byte-data reg=0xf5"]


@pytest.mark.parametrize("args,written,out", [
    (["-a", "AT"], "01", ""),
    (["--max-power=af"], "00", ""),
    (["-a", "aT", "--all"], "01", "MCU version 0x12\nMCU PoE power setting AT\n"),
    (["-e", "-a", "Af"], "00", "MCU version 0x12\nMCU PoE power setting AF\n"),
])
def test_set_then_display(board, args, written, out):
    b = board(poe_board(power=7))
    assert b.tool("qel-poe", *args) == (0, out, "")
    assert accesses(b)[0] == f"i2c-4 0x40 write-byte-data reg=0xf5 data={written}"
    assert len(accesses(b)) == (3 if out else 1)


@pytest.mark.parametrize("args", [["-a", "802.3at", "-e"], ["-a", "A"], ["-a", ""]])
def test_bad_value_touches_nothing(board, args):
    b = board(poe_board())
    assert b.tool("qel-poe", *args) == (1, "", "Value must be AT or AF\n")
    assert b.trace() == []


def test_no_option_touches_nothing(board):
    b = board(poe_board())
    assert b.tool("qel-poe") == (0, "", "")
    assert b.trace() == []


def test_mcu_on_bus_2(board):
    b = board(poe_board(bus=2, power=0))
    assert b.tool("qel-poe", "-a", "at", "-e") == (
        0, "MCU version 0x12\nMCU PoE power setting AT\n", "")
    assert accesses(b) == ["i2c-2 0x40 write-byte-data reg=0xf5 data=01",
                           "i2c-2 0x40 read-byte-data reg=0xf1",
                           "i2c-2 0x40 read-byte-data reg=0xf5"]


def test_failures(board):
    b = board("i2c: {0: {}}\n")   # neither bus 4 nor bus 2
    status, out, err = b.tool("qel-poe", "-a", "AT", "-e")
    assert (status, out) == (1, "") and err == "Error with mcu_i2c_write No such file or directory\n"
    assert b.tool("qel-poe", "-e")[::2] == (1, "Error with mcu_i2c_read No such file or directory\n")
    b = board(poe_board())
    b.ctl("fail", "i2c-4", "0x40", 2, "EIO")
    assert b.tool("qel-poe", "-e") == (1, "MCU version 0x12\n",
                                      "Error with mcu_i2c_read Input/output error\n")


def test_usage(board):
    b = board(poe_board())
    status, out, _ = b.tool("qel-poe", "-h")
    assert status == 0 and out.startswith("Usage:\n") and out.endswith(
        "  -h, --help                           show this help message and exit\n")
    assert b.tool("qel-poe", "-x")[:2] == (1, out)
