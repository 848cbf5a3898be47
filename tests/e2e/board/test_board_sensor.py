"""qel-board-sensor on the one-unit board's sensor MCU: what each option prints, in the fixed
order, for both MCU variants; the clears; the first failure ending the run."""
import pytest

MCU = """
i2c:
  0: {}
  1:
    devices:
      0x60:
        type: tarn_mcu
        block: %(block)s
        registers: {0: 1, 1: 2, 2: 3, 7: %(r7)s, 8: %(r8)s, 9: 30, 10: 2, 11: %(r11)s, 12: %(r12)s, 17: 1, 18: 0,
                    19: 2, 20: 1, 21: 0, 22: 10}
        fan0: [11]
        fan1: [12]
"""


def mcu(block):
    if block == 0xB082:   # signed 11-bit pairs: inlet in 7/8, outlet in 11/12
        return MCU % {"block": block, "r7": 0x20, "r8": 0x19, "r11": 0xE0, "r12": 0xFF}
    return MCU % {"block": block, "r7": 4, "r8": 45, "r11": 41, "r12": 2}


FANS_AND_FLAGS = ["Minimum Fan speed 3000", "Fan 0 speed 3300", "Fan 0 under speed flag 1",
                  "Fan 1 speed 3600", "Fan 1 under speed flag 0", "Reset flag 0 1",
                  "Reset flag 1 0", "Power supply good flags internal 0 external 1"]


@pytest.mark.parametrize("block,args,lines", [
    (0xB002, [], []),
    (0xB002, ["-a"], ["CPLD VERSION 0x01020003", "CPLD BLOCKID 0x0000b002",
                      "CPU Temperature 45.500000", "NPU Temperature 30.250000",
                      "INLET Temperature 41.250000"] + FANS_AND_FLAGS),
    (0xB082, ["-a"], ["CPLD VERSION 0x01020003", "CPLD BLOCKID 0x0000b082",
                      "INLET Temperature 25.125000", "OUTLET Temperature -0.125000"]
     + FANS_AND_FLAGS),
    (0xB082, ["-c"], []),
    (0xB082, ["--npu-temp", "--cpu-temp", "-b"], ["CPLD BLOCKID 0x0000b082"]),
    # Whatever the order of the options, the output keeps its own.
    (0xB002, ["-p", "-j", "-i", "-v"], ["CPLD VERSION 0x01020003", "INLET Temperature 41.250000",
                                        "Fan 1 speed 3600",
                                        "Power supply good flags internal 0 external 1"]),
])
def test_readings_in_fixed_order(board, block, args, lines):
    b = board(mcu(block))
    assert b.tool("qel-board-sensor", *args) == (0, "".join(l + "\n" for l in lines), "")


@pytest.mark.parametrize("block", [0xB002, 0xB082])
def test_flags_print_before_they_are_cleared(board, block):
    b = board(mcu(block))
    assert b.tool("qel-board-sensor", "-o", "-g", "-s", "-u", "-l") == (
        0, "Fan 0 under speed flag 1\n", "")
    assert b.tool("qel-board-sensor", "-g", "-r", "-k", "-t") == (
        0, "Fan 0 under speed flag 0\nFan 1 under speed flag 0\nReset flag 0 0\nReset flag 1 0\n",
        "")


def test_first_failure_ends_the_run(board):
    b = board(mcu(0xB002))
    # The open's and the run's block reads (2 + 2), the version (3), then the inlet pair.
    b.ctl("fail", "i2c-1", "0x60", 8, "EIO")
    status, out, err = b.tool("qel-board-sensor", "-v", "-i", "-m")
    assert (status, out, err) == (1, "CPLD VERSION 0x01020003\n",
                                  "Error with qel_tarn_sensor_read_inlet_temperature "
                                  "Input/output error\n")
    assert not [l for l in b.trace() if "reg=0x16" in l]    # the minimum fan speed


def test_failed_clear_is_reported_like_a_read(board):
    b = board(mcu(0xB002))
    # The write after the clear's own block read (two registers).
    b.ctl("fail", "i2c-1", "0x60", 7, "EIO")
    assert b.tool("qel-board-sensor", "-u") == (
        1, "", "Error with qel_tarn_sensor_clear_reset_flag1 Input/output error\n")


def test_absent_mcu_and_usage(board):
    b = board("i2c: {0: {}, 1: {}}\n")
    status, out, err = b.tool("qel-board-sensor")
    assert (status, out) == (1, "") and err.startswith("Error with qel_tarn_sensor_open ")
    status, out, _ = b.tool("qel-board-sensor", "-h")
    assert status == 0 and out.startswith("Usage: ") and out.split("\n")[1:3] == [
        "", "  -a     All print options."]
    status, out2, _ = b.tool("qel-board-sensor", "-x")
    assert status == 1 and out2 == out
