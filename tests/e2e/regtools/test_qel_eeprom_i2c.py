"""qel-eeprom and qel-i2c on a simulated board: EEPROM writes page by page with their pauses,
reads of a given length into a file, the VPD image test, the refused page sizes and file
sizes, and qel-i2c's register access and its two bus tests."""
import pytest

BOARD = """
    i2c:
      1:
        kind: i2c
        devices:
          0x50: {type: eeprom, size: 256, offset_bits: 8, page: 16, write_ms: 5}
          0x52: {type: eeprom, size: 4096, offset_bits: 16, page: 32, data: {0: "a0 a1", 0x100: "b0 b1"}}
          0x55: {type: eeprom, size: 256, data: "00 02 49 48 00 02 00 00"}
          0x56: {type: eeprom, size: 256}
          0x57: {type: eeprom, size: 256, vpd: {assembly.partno: VNKA0202-0001}}
          0x60:
            type: regs
            registers: {0x10: 0x5a, 0x11: {value: 0x30, mask: 0x0f}, 0x20: 1, 0x21: 2}
"""


@pytest.fixture
def b(board):
    return board(BOARD)


def put(b, name, data):
    (b.path / "tmp" / name).write_bytes(data)


def writes(trace):
    return [r for r in trace if " write " in r]


@pytest.mark.parametrize("size,page,chunks", [
    (20, 16, [(0, 16), (16, 4)]),
    (16, 16, [(0, 16)]),
    (256, 16, [(16 * i, 16) for i in range(16)]),
    (0, 16, []),
    (20, 8, [(0, 8), (8, 8), (16, 4)]),
])
def test_write_in_pages_with_pauses_between(b, size, page, chunks):
    data = bytes((i * 7 + 3) & 0xFF for i in range(size))
    put(b, "img.bin", data)
    p = b.run("qel-eeprom", "-b", "1", "-d", "0x50", "-p", page, "-w", "/tmp/img.bin")
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    stamped = b.trace(stamps=True)
    assert [r.split(" ", 1)[1] for r in stamped] == [
        f"i2c-1 0x50 write data={off:02x}{data[off:off + n].hex()}" for off, n in chunks]
    times = [int(r.split(" ", 1)[0]) for r in stamped]
    assert all(t1 - t0 >= 10_000_000 for t0, t1 in zip(times, times[1:]))
    assert "".join(b.ctl("get", "i2c-1", "0x50", "0", max(size, 1)).stdout.split()) == (
        data.hex() if size else "ff")


@pytest.mark.parametrize("args,size,err", [
    # a page size of 0 would never advance; above 256 no single call can carry it
    (["-p", "0"], 16, "Invalid argument"),
    (["-p", "-16"], 16, "Invalid argument"),
    (["-p", "257"], 300, "Invalid argument"),
    # past its address space the file would wrap over the EEPROM's start
    ([], 257, "File too large"),
    (["-a", "16"], 65537, "File too large"),
])
def test_refused_writes_touch_no_device(b, args, size, err):
    put(b, "img.bin", bytes(size))
    p = b.run("qel-eeprom", "-b", "1", "-d", "0x50", *args, "-w", "/tmp/img.bin")
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr == f"Error writing EEPROM 1 0x50 from /tmp/img.bin {err}\n"
    assert b.trace() == []


def test_failed_page_write_stops_at_once(b):
    put(b, "img.bin", bytes(range(48)))
    b.ctl("fail", "i2c-1", "0x50", "2", "EIO")
    p = b.run("qel-eeprom", "-b", "1", "-d", "0x50", "-w", "/tmp/img.bin")
    assert (p.returncode, p.stderr) == (
        1, "Error writing EEPROM 1 0x50 from /tmp/img.bin Input/output error\n")
    assert len(writes(b.trace())) == 2
    p = b.run("qel-eeprom", "-b", "1", "-d", "0x50", "-w", "/tmp/none.bin")
    assert p.stderr == "Error writing EEPROM 1 0x50 from /tmp/none.bin No such file or directory\n"


def test_read_of_a_length_into_a_file(b):
    # an existing longer file keeps its bytes past the length read
    put(b, "out.bin", b"\x11" * 400)
    p = b.run("qel-eeprom", "-b", "1", "-d", "0x52", "-a", "16", "-l", "300", "-r", "/tmp/out.bin")
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    t = b.trace()
    assert [r.split(" data=")[0] for r in t] == ["i2c-1 0x52 write", "i2c-1 0x52 read"] * 2
    assert t[0].endswith("data=0000") and t[2].endswith("data=0100")
    assert len(t[1].split("data=")[1]) == 2 * 256 and len(t[3].split("data=")[1]) == 2 * 44
    out = (b.path / "tmp" / "out.bin").read_bytes()
    assert out[:2] == b"\xa0\xa1" and out[256:258] == b"\xb0\xb1"
    assert out[300:] == b"\x11" * 100 and len(out) == 400


def test_read_with_no_length_creates_the_file_only(b):
    p = b.run("qel-eeprom", "-b", "1", "-d", "0x50", "-r", "/tmp/new.bin")
    assert (p.returncode, p.stderr) == (0, "")
    assert (b.path / "tmp" / "new.bin").read_bytes() == b""
    assert b.trace() == []
    b.ctl("fail", "i2c-1", "0x52", "1", "EIO")
    p = b.run("qel-eeprom", "-b", "1", "-d", "0x52", "-a", "16", "-l", "4", "-r", "/tmp/new.bin")
    assert (p.returncode, p.stderr) == (
        1, "Error reading EEPROM 1 0x52 to /tmp/new.bin Input/output error\n")
    assert (b.path / "tmp" / "new.bin").read_bytes() == b""


@pytest.mark.parametrize("args,status,err", [
    (["-t", "1:0x57"], 0, ""),
    # only the low 7 bits of the address count
    (["-t", "1:0xd7"], 0, ""),
    # -t ends the program whatever else is given
    (["-w", "/tmp/none", "-r", "/tmp/x", "-t", "1:0x57"], 0, ""),
    (["-t", "1:0x56"], 1, "Error with VPD data in EEPROM 1:0x56 Invalid argument\n"),
    # a header claiming more than the 256 bytes read is refused before it is checked
    (["-t", "1:0x55"], 1, "Error with VPD data in EEPROM 1:0x55 File too large\n"),
    (["-t", "1:0x54"], 1, "Error reading 256B EEPROM 1:0x54 No such device or address\n"),
    (["-t", "9:0x57"], 1, "Error opening EEPROM 9:0x57 No such file or directory\n"),
    (["-t", "1"], 1, "Test option -t must have bus:addr\n"),
])
def test_vpd_test(b, args, status, err):
    p = b.run("qel-eeprom", *args)
    assert (p.returncode, p.stdout, p.stderr) == (status, "", err)


def test_eeprom_usage_and_mode_errors(b):
    h = b.run("qel-eeprom", "-h")
    lines = h.stdout.splitlines()
    assert h.returncode == 0 and len(lines) == 11 and lines[1] == ""
    assert lines[0].endswith("qel-eeprom -b bus -d device_addr [-a address_size] "
                             "[-w file [-p pagesize]] [-r file [-l length]]")
    assert lines[10] == "  -h           Display this help information."
    assert b.run("qel-eeprom", "-x").returncode == 1
    for args in ([], ["-w", "/tmp/a", "-r", "/tmp/b"]):
        p = b.run("qel-eeprom", "-b", "1", *args)
        assert (p.returncode, p.stderr) == (1, "You must use one of -w or -r options.\n")


@pytest.mark.parametrize("args,status,out,err,trace", [
    (["-b", "1", "-d", "0x60", "0x10"], 0, "0x5a\n", "",
     ["i2c-1 0x60 read-byte-data reg=0x10 data=5a"]),
    # register and value are cut to 8 bits
    (["-b", "1", "-d", "0x60", "0x110", "0x1FF"], 0, "", "",
     ["i2c-1 0x60 write-byte-data reg=0x10 data=ff"]),
    (["-b", "1", "-d", "0x61", "3"], 1, "",
     "Error reading I2c register 1 0x61 0x03 No such device or address\n",
     ["i2c-1 0x61 read-byte-data reg=0x03 error=ENXIO"]),
    (["-b", "64", "-d", "0x60", "3", "4"], 1, "",
     "Error writing I2C register 64 0x60 0x03 with 0x04 Invalid argument\n", []),
    (["-b", "1", "3", "4", "5"], 1, "",
     "You must specify a single register and may have an optional value to write.\n", []),
])
def test_i2c_register_access(b, args, status, out, err, trace):
    p = b.run("qel-i2c", *args)
    assert (p.returncode, p.stdout, p.stderr) == (status, out, err)
    assert b.trace() == trace


@pytest.mark.parametrize("args,status,err,records", [
    # the scratch test counts only the mask's bits: the register keeps the low four
    (["-s", "20:1:0x60:0x11:0x0f"], 0, "", 40),
    (["-s", "20:1:0x60:0x11:0x1f"], 1,
     "Error data read 0x10 doesn't match data written 0x00\n"
     "Error with qel_i2c_scratch_test for bus 1 addr 0x60 start 17 mask 0x1f ", 2),
    # -r comes before -s; the later option gives the shared numbers
    (["-s", "1:1:0x60:0x11:0x0f", "-r", "2:1:0x60:0x20:2"], 0, "", 6),
    (["-r", "2:1:0x60:0x30:2"], 1,
     "Entire test range is same value of 0x00\n"
     "Error with qel_i2c_prom_test for bus 1 addr 0x60 start 48 size 2 ", 2),
    (["-r", "1:64:0x60:0:2"], 1, "Error with qel_i2c_open for bus 64 Invalid argument\n", 0),
    (["-r", "1:1:2"], 1, "test-rom requires count:bus:addr:regstart:size.\n", 0),
    (["-s", "x"], 1, "test-scratch requires count:bus:addr:reg:mask.\n", 0),
])
def test_i2c_bus_tests(b, args, status, err, records):
    # After a mismatch the message ends with whatever errno holds.
    p = b.run("qel-i2c", *args)
    assert (p.returncode, p.stdout) == (status, "")
    if not err or err.endswith("\n"):
        assert p.stderr == err
    else:
        assert p.stderr.startswith(err) and p.stderr.count("\n") == err.count("\n") + 1
    assert len(b.trace()) == records


def test_i2c_usage(b):
    h = b.run("qel-i2c", "-h")
    lines = h.stdout.splitlines()
    assert h.returncode == 0 and len(lines) == 7
    assert lines[0].endswith("qel-i2c -b bus -d device_addr register [value]")
    assert lines[4] == "  -r count:bus:addr:regstart:size Test read a ROM block"
    p = b.run("qel-i2c", "-q")
    assert p.returncode == 1 and p.stdout == h.stdout
