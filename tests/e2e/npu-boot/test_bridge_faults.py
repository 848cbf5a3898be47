"""npu-spi-flash against a bridge that misbehaves: busy answers, error statuses, byte counts
larger than a report, a node that goes away, and a flash that never finishes."""
import os

import pytest

from bootboard import bridge

RDID_FAILED = ("Error with spi_data_xfer -1\nError discovering flash parameters with RDID.\n"
               "Error with spi_flash_rdid.\n")


def bus_released(b):
    return b.trace("mcp2210 bus")[-1] == "mcp2210 bus npu (NPU out of reset)"


def test_busy_answers_are_polled_through(make_board):
    data = os.urandom(256)
    b = make_board({"mcp2210": bridge(flash={"data": data.hex()})})
    b.ctl("mcp2210", "busy", "3")
    p = b.run("npu-spi-flash", "-r", "-c", "256", "-f", "/tmp/out")
    assert (p.returncode, p.stderr) == (0, "")
    assert (b.tmp / "out").read_bytes() == data
    assert len(b.trace("mcp2210 0x42 out=420400009f in=42f8")) == 3


def test_piece_busy_200_times_moves_on(make_board):
    # The identification transfer gives up without an error and reads nothing.
    b = make_board({"mcp2210": bridge()})
    b.ctl("mcp2210", "busy", "200")
    p = b.run("npu-spi-flash", "-r", "-c", "16", "-f", "/tmp/out")
    assert (p.returncode, p.stderr) == (1, "Bad SPI flash id of 0x00 0x00 0x00\n")
    assert p.stdout.startswith("SPI flash id of 0x00 0x00 0x00\nflash size is 0x100000\n")
    assert len([l for l in b.trace("mcp2210 0x42") if l.endswith("in=42f8")]) == 200
    assert bus_released(b)


def test_oversize_count_is_clamped(make_board):
    data = os.urandom(1000)
    b = make_board({"mcp2210": bridge(flash={"data": data.hex()})})
    b.ctl("mcp2210", "oversize", "100000")
    p = b.run("npu-spi-flash", "-r", "-c", "1000", "-f", "/tmp/out")
    assert (p.returncode, p.stderr) == (0, "")
    assert (b.tmp / "out").read_bytes() == data


@pytest.mark.parametrize("args, cmd, n, status, err", [
    (["-r", "-c", "1", "-f", "/tmp/o"], "0x42", 1, "0x01", RDID_FAILED),
    (["-r", "-c", "1", "-f", "/tmp/o"], "0x40", 1, "0x01",
     "Error with spi_data_xfer -140\nError discovering flash parameters with RDID.\n"
     "Error with spi_flash_rdid.\n"),
    (["-t"], "0x20", 1, "0x01",
     "Error with gpio_write -110\nError getting control of the SPI bus.\n"),
    (["-t"], "0x21", 1, "0x01",
     "Error with gpio_write -120\nError getting control of the SPI bus.\n"),
    (["-t"], "0x30", 1, "0xfb",
     "Error with gpio_write -170\nError getting control of the SPI bus.\n"),
    (["-p"], "0x50", 2, "0x01", "Error reading EEPROM at 1\nError with print_partno_eeprom.\n"),
    (["-m", "VNKA0202"], "0x51", 1, "0xfb",
     "Error writing EEPROM at 0 -160\nError with manu_init_mcp2210.\n"),
    (["-m", "VNKA0202"], "0x51", 2, "0x01",
     "Error writing EEPROM at 1 -30\nError with manu_init_mcp2210.\n"),
])
def test_error_statuses(make_board, args, cmd, n, status, err):
    b = make_board({"mcp2210": bridge()})
    b.ctl("mcp2210", "status", cmd, str(n), status)
    p = b.run("npu-spi-flash", *args)
    assert (p.returncode, p.stderr) == (1, err)
    if cmd == "0x42":
        assert "\n\n\n\nSerious HW Error!!!\n\n\n\n" in p.stdout
        assert "\nspixferaddrescode \t= 0x00\nxferpartlentx \t\t= 4" in p.stdout
    if args[0] == "-r":   # taken, then handed back
        assert bus_released(b)
    if args[0] == "-m":   # a failed set-up hands the bus back
        assert [l.split()[2] for l in b.trace("mcp2210 0x30")] == ["out=30000000f7ff"]


def test_power_up_status_is_not_examined(make_board):
    b = make_board({"mcp2210": bridge("ff ff")})
    b.ctl("mcp2210", "status", "0x60", "1", "0x01")
    assert b.run("npu-spi-flash", "-m", "VNKA0202").returncode == 0
    assert "eeprom=00ca" in b.ctl("mcp2210").stdout


@pytest.mark.parametrize("how", [[], ["read"]])
def test_node_gone_before_eeprom_read(make_board, how):
    b = make_board({"mcp2210": bridge()})
    b.ctl("mcp2210", "close", "1", *how)
    p = b.run("npu-spi-flash", "-p")
    assert (p.returncode, p.stderr) == (1, "Error reading EEPROM at 0\n"
                                           "Error with print_partno_eeprom.\n")


def test_node_gone_during_transfer(make_board):
    # Reports 1 to 5 take the bus, 6 to 8 set up the transfer; the 9th is its first data.
    b = make_board({"mcp2210": bridge()})
    b.ctl("mcp2210", "close", "9")
    p = b.run("npu-spi-flash", "-r", "-c", "1", "-f", "/tmp/o")
    assert p.returncode == 1
    assert p.stderr == RDID_FAILED + "Error with gpio_write -110\n"   # the hand-back fails too
    assert "Serious HW Error!!!" in p.stdout


def test_dead_flash_wait_is_bounded(make_board):
    b = make_board({"mcp2210": bridge(flash={"size": 0x10000})})
    b.ctl("spi-flash", "stuck")
    (b.tmp / "in.bin").write_bytes(b"x" * 100)
    p = b.run("npu-spi-flash", "-w", "-f", "/tmp/in.bin")
    assert (p.returncode, p.stderr) == (1, "Flash still busy after 11 seconds (status 0x03)\n"
                                           "Error with write_flash\n")
    assert bus_released(b)
