"""npu-spi-flash on the flash: what SFDP discovery makes of each kind of table, and reading,
erasing and writing with the flash's contents checked afterwards."""
import os

import pytest

from bootboard import bridge

ID = "SPI flash id of 0xc2 0x20 0x14\n"


def params(size, block, page):
    return f"flash size is 0x{size:x}\nerase block size is 0x{block:x}\npage size is {page}\n"


def bus_released(b):
    return b.trace("mcp2210 bus")[-1] == "mcp2210 bus npu (NPU out of reset)"


@pytest.mark.parametrize("flash, args, size, block, page", [
    ({}, [], 0x100000, 0x10000, 256),
    ({}, ["-k"], 0x100000, 0x8000, 256),
    ({"sfdp": {"revision": "1.6", "page": 6}}, [], 0x100000, 0x10000, 64),
    ({"sfdp": {"revision": "1.0", "page": 6}}, [], 0x100000, 0x10000, 256),    # 1.0: always 256
    ({"sfdp": {"revision": "1.0", "words": 9}}, [], 0x100000, 0x10000, 256),
    ({"sfdp": {"erase": [[12, 0x20], [15, 0x52]]}}, [], 0x100000, 0x1000, 256),  # no 64 KB type
    ({"sfdp": {"erase": [[12, 0x20], [15, 0x52]]}}, ["-k"], 0x100000, 0x8000, 256),
    ({"sfdp": {"revision": "1.7", "words": 23}}, [], 0x100000, 0x10000, 256),     # read to byte 79
    ({"size": 0x400000, "sfdp": {"density": 0x80000019}}, [], 0x400000, 0x10000, 256),
    ({"size": 0x200000, "sfdp": {"density": 0x00FFFFFF}}, [], 0x200000, 0x10000, 256),
    ({"sfdp": {"vendor_first": True}}, [], 0x100000, 0x10000, 256),
])
def test_sfdp_discovery(make_board, flash, args, size, block, page):
    b = make_board({"mcp2210": bridge(flash=flash)})
    p = b.run("npu-spi-flash", "-r", "-c", "16", "-f", "/tmp/out", *args)
    assert (p.returncode, p.stderr) == (0, "")
    assert p.stdout == ID + params(size, block, page) + "\r 0%"
    assert bus_released(b)


@pytest.mark.parametrize("flash, err", [
    ({"id": "ff ff ff", "sfdp": "none"},                       # nothing answers
     "Error with SFDP signature ff ff ff ff\nError discovering flash parameters with SFDP.\n"
     "Error with spi_flash_rdid.\n"),
    ({"sfdp": {"hex": "53464450 0601 00ff  c2000104 000100ff"}},  # only a vendor table
     "Error header1 not found\nError discovering flash parameters with SFDP.\n"
     "Error with spi_flash_rdid.\n"),
    ({"id": "ff ff ff"}, "Bad SPI flash id of 0xff 0xff 0xff\n"),   # tables fine, id not
    ({"id": "00 00 00"}, "Bad SPI flash id of 0x00 0x00 0x00\n"),
])
def test_flash_refused_and_bus_handed_back(make_board, flash, err):
    b = make_board({"mcp2210": bridge(flash=flash)})
    p = b.run("npu-spi-flash", "-r", "-c", "16", "-f", "/tmp/out")
    assert (p.returncode, p.stderr) == (1, err)
    assert not (b.tmp / "out").exists()
    assert bus_released(b)


def test_flash_answers_only_while_the_host_has_the_bus(make_board):
    # Wired for the other group: the tool's take pattern leaves the bus with the NPU.
    b = make_board({"mcp2210": bridge(take={"gp3": 0, "gp5": 0})})
    p = b.run("npu-spi-flash", "-r", "-c", "16", "-f", "/tmp/out")
    assert p.returncode == 1
    assert p.stdout.startswith("SPI flash id of 0xff 0xff 0xff\n")
    assert b.trace("spi-nor") == []


def test_write_erases_programs_and_pads(make_board):
    b = make_board({"mcp2210": bridge(flash={"fill": 0})})
    data = os.urandom(1000)
    (b.tmp / "in.bin").write_bytes(data)
    p = b.run("npu-spi-flash", "-w", "-a", "0x10000", "-f", "/tmp/in.bin")
    assert (p.returncode, p.stderr) == (0, "")
    assert p.stdout == ID + params(0x100000, 0x10000, 256) + "\r 0%\r25%\r51%\r76%"
    nor = b.trace("spi-nor")
    assert [l for l in nor if "erase" in l or "program" in l or "ignored" in l] == [
        "spi-nor erase-64k 0x010000",
        "spi-nor program 0x010000 len=256", "spi-nor program 0x010100 len=256",
        "spi-nor program 0x010200 len=256", "spi-nor program 0x010300 len=256"]
    # Each page waits for the flash twice (the flash stays busy for two status reads).
    first = nor.index("spi-nor program 0x010000 len=256")
    assert nor[first - 3:first] == ["spi-nor rdsr status=0x00", "spi-nor rdsr status=0x00",
                                    "spi-nor wren"]
    assert nor[first + 1:first + 3] == ["spi-nor rdsr status=0x03", "spi-nor rdsr status=0x03"]
    flash = b.flash()
    assert flash[0x10000:0x10000 + 1000] == data
    assert flash[0x10000 + 1000:0x20000] == b"\xff" * (0x10000 - 1000)
    assert flash[:0x10000] == bytes(0x10000) and flash[0x20000:] == bytes(0x100000 - 0x20000)
    assert bus_released(b)


def test_chip_erase_before_writing(make_board):
    b = make_board({"mcp2210": bridge(flash={"fill": 0, "chip_erase_polls": 3})})
    data = os.urandom(300)
    (b.tmp / "in.bin").write_bytes(data)
    p = b.run("npu-spi-flash", "-w", "-s", "-f", "/tmp/in.bin")
    assert p.returncode == 0
    nor = b.trace("spi-nor")
    assert [l for l in nor if "erase" in l] == ["spi-nor chip-erase"]
    after = nor[nor.index("spi-nor chip-erase") + 1:]
    assert after[:4] == ["spi-nor rdsr status=0x03"] * 3 + ["spi-nor rdsr status=0x00"]
    flash = b.flash()
    assert flash[:300] == data and flash[300:] == b"\xff" * (0x100000 - 300)


def test_no_wip_polling_with_d(make_board):
    b = make_board({"mcp2210": bridge(flash={"busy_polls": 0})})
    (b.tmp / "in.bin").write_bytes(os.urandom(600))
    assert b.run("npu-spi-flash", "-w", "-d", "-f", "/tmp/in.bin").returncode == 0
    nor = b.trace("spi-nor")
    # Only the waits before erasing and before programming stay.
    assert [l for l in nor if "rdsr" in l] == ["spi-nor rdsr status=0x00"] * 2
    assert nor[-6:] == ["spi-nor wren", "spi-nor program 0x000000 len=256",
                        "spi-nor wren", "spi-nor program 0x000100 len=256",
                        "spi-nor wren", "spi-nor program 0x000200 len=256"]


def test_read_a_range(make_board):
    data = os.urandom(300)
    b = make_board({"mcp2210": bridge(flash={"data": {0x100: data.hex()}})})
    p = b.run("npu-spi-flash", "-r", "-a", "0x100", "-c", "300", "-f", "/tmp/out")
    assert (p.returncode, p.stdout) == (0, ID + params(0x100000, 0x10000, 256) + "\r 0%\r85%")
    assert (b.tmp / "out").read_bytes() == data
    assert [l for l in b.trace("spi-nor read")] == ["spi-nor read 0x000100 len=256",
                                                    "spi-nor read 0x000200 len=44"]


def test_erase_blocks(make_board):
    b = make_board({"mcp2210": bridge(flash={"fill": 0x5a})})
    p = b.run("npu-spi-flash", "-e", "-a", "0x20000", "-c", "0x20000")
    assert (p.returncode, p.stderr) == (0, "")
    assert b.trace("spi-nor erase") == ["spi-nor erase-64k 0x020000", "spi-nor erase-64k 0x030000"]
    flash = b.flash()
    assert flash[0x20000:0x40000] == b"\xff" * 0x20000
    assert flash[:0x20000] == b"\x5a" * 0x20000 and flash[0x40000:] == b"\x5a" * 0xc0000


def test_erase_opcode_from_the_table(make_board):
    b = make_board({"mcp2210": bridge(flash={"sfdp": {"erase": [[12, 0x20], [15, 0x52]]}})})
    assert b.run("npu-spi-flash", "-e", "-c", "0x2000").returncode == 0
    assert b.trace("spi-nor erase") == ["spi-nor erase-4k 0x000000", "spi-nor erase-4k 0x001000"]


def test_erase_of_nothing_at_a_block(make_board):
    b = make_board({"mcp2210": bridge()})
    assert b.run("npu-spi-flash", "-e", "-a", "0x10000", "-c", "0").returncode == 0
    assert b.trace("spi-nor erase") == []


@pytest.mark.parametrize("args, line, err", [
    (["-r", "-a", "0x100000", "-c", "1", "-f", "/tmp/o"],
     "Address cannot be greater than flash size.\n", "Error with read_flash\n"),
    (["-r", "-a", "0xfffff", "-c", "2", "-f", "/tmp/o"],
     "Last address cannot be greater than flash size.\n", "Error with read_flash\n"),
    (["-r", "-c", "1", "-f", "/nowhere/o"],
     "File open failed for writing for /nowhere/o\n", "Error with read_flash\n"),
    (["-e", "-c", "0"], "Last address cannot be greater than flash size.\n",
     "Error with erase_flash\n"),
    (["-e", "-a", "0x1000", "-c", "0x10000"],
     "Address has to start on an erase block boundary.\n", "Error with erase_flash\n"),
    (["-e", "-c", "0x1000"], "Address has to a multiple of an erase block boundary.\n",
     "Error with erase_flash\n"),
    (["-w", "-a", "0x1000", "-f", "/tmp/in.bin"],
     "Address has to start on a erase block boundary.\n", "Error with write_flash\n"),
    (["-w", "-a", "0x100000", "-f", "/tmp/in.bin"],
     "Address cannot be greater than flash size.\n", "Error with write_flash\n"),
    (["-w", "-a", "0xf0000", "-f", "/tmp/big.bin"],
     "Last address cannot be greater than flash size.\n", "Error with write_flash\n"),
    (["-w", "-f", "/tmp/none"], "File open failed for reading for /tmp/none\n",
     "Error with write_flash\n"),
])
def test_range_and_file_errors(make_board, args, line, err):
    b = make_board({"mcp2210": bridge(flash={"fill": 0})})
    (b.tmp / "in.bin").write_bytes(b"x" * 10)
    (b.tmp / "big.bin").write_bytes(b"x" * 0x10001)
    p = b.run("npu-spi-flash", *args)
    assert (p.returncode, p.stderr) == (1, err)
    assert p.stdout == ID + params(0x100000, 0x10000, 256) + line
    assert b.trace("spi-nor erase") == [] and b.trace("spi-nor program") == []
    assert b.flash() == bytes(0x100000)
    assert bus_released(b)


def test_transactions_in_pieces_of_60(make_board):
    b = make_board({"mcp2210": bridge()})
    assert b.run("npu-spi-flash", "-r", "-c", "16", "-f", "/tmp/out").returncode == 0
    groups = []
    for line in b.trace("mcp2210 0x4"):
        if line.startswith("mcp2210 0x40"):
            groups.append([])
        else:
            groups[-1].append(line)
    # RDID is 4 bytes: one piece and the poll that finishes it; an SFDP read is 256 bytes:
    # 4 x 60 + 16, and the poll.
    assert [len(g) for g in groups[:4]] == [2, 6, 6, 6]
    assert groups[0] == ["mcp2210 0x42 out=420400009f in=42000020",
                         "mcp2210 0x42 out=4200 in=42000410ffc22014"]
    engine = [line.split("in=42")[1][2:6] for line in groups[1]]
    assert engine == ["0020", "3c30", "3c30", "3c30", "3c30", "1010"]


def test_bus_take_keeps_the_other_pins(make_board):
    # GP1 has a dedicated function and GP4 is a chip select; they stay as they are.
    b = make_board({"mcp2210": bridge(power_up={"pins": "00 02 00 00 01 00 00 00 00"})})
    assert b.run("npu-spi-flash", "-t").returncode == 0
    assert b.trace("mcp2210 0x21")[0] == \
        "mcp2210 0x21 out=210000000002000001000000000900d601 in=2100"
    assert b.trace("mcp2210 0x30")[0].startswith("mcp2210 0x30 out=30000000dfff ")
