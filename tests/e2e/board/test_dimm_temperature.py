"""qel-dimm-temperature on JC-42.4 sensors (16-bit registers, most significant byte first):
the temperature field's sign and each resolution, consecutive modules, and the failures."""
import pytest

SENSOR = "{type: regs16, registers: {5: %s, 8: %s}}"


def sensors(*regs):
    """Sensors at 0x18 and up on bus 2: (raw register 5, resolution code) each."""
    devices = ", ".join(f"{0x18 + i}: " + SENSOR % (raw, code << 8)   # byte reads see the MSB
                        for i, (raw, code) in enumerate(regs))
    return f"i2c: {{2: {{kind: smbus, devices: {{{devices}}}}}}}\n"


def line(slot, celsius, raw, res):
    return (f"DIMM Slot: {slot}, Temperature (C): {celsius}, Raw Value: {raw}, "
            f"Resolution (C): {res}\n")


@pytest.mark.parametrize("raw,code,celsius,res", [
    (0x0190, 3, "25.000000", "0.062500"),
    (0x1FF0, 3, "-1.000000", "0.062500"),
    (0x1FFF, 3, "-0.062500", "0.062500"),
    (0x0197, 0, "25.000000", "0.500000"),     # bits below the resolution are not significant
    (0xC1B0, 1, "27.000000", "0.250000"),     # alarm bits 15:13 stay out of the temperature
    (0x1E70, 2, "-25.000000", "0.125000"),
    (0x0190, 7, "25.000000", "0.062500"),     # only bits 1:0 of the resolution register
])
def test_temperature_and_resolution(board, raw, code, celsius, res):
    b = board(sensors((raw, code)))
    assert b.tool("qel-dimm-temperature", "-b", 2, "-d", "0x18") == (
        0, line(0, celsius, hex(raw), res), "")
    ops = [l.split()[2:4] for l in b.trace()]
    assert ops == [["read-word-data", f"reg=0x{r:02x}"] for r in range(8)] + [
        ["read-byte-data", "reg=0x08"]]


def test_consecutive_modules_and_the_first_failure(board):
    b = board(sensors((0x0190, 3), (0x1FF0, 3)))
    assert b.tool("qel-dimm-temperature", "--bus", 2, "--device", 0x18, "--count", 2) == (
        0, line(0, "25.000000", "0x190", "0.062500") + line(1, "-1.000000", "0x1ff0", "0.062500"),
        "")
    assert b.tool("qel-dimm-temperature", "-b", 2, "-d", 0x18, "-c", 3) == (
        1, line(0, "25.000000", "0x190", "0.062500") + line(1, "-1.000000", "0x1ff0", "0.062500"),
        "Error with dimm_temp_read bus 2 busaddr 0x1a\n")


@pytest.mark.parametrize("args,result", [
    (["-b", 2], (1, "Invalid Bus or Bus Address\n", "")),
    (["-d", "0x18"], (1, "Invalid Bus or Bus Address\n", "")),
    (["-b", 2, "-d", "0x18", "-c", 0], (0, "", "")),
    (["-b", 2, "-d", "0x18", "-c", -1], (0, "", "")),
])
def test_arguments_that_read_nothing(board, args, result):
    b = board(sensors((0x0190, 3)))
    assert b.tool("qel-dimm-temperature", *args) == result
    assert b.trace() == []


def test_usage(board):
    b = board(sensors((0x0190, 3)))
    status, out, _ = b.tool("qel-dimm-temperature", "-h")
    assert status == 0 and out.startswith("Dump DIMM Temperatures (If Supported)\nUsage: ")
    assert "Per Platform Usage\nIf Running on the NPU:\n" in out and "If Running on the x86:\n" in out
    assert b.tool("qel-dimm-temperature", "-x")[:2] == (1, out)
