"""qel-reg, qel-iop and qel-nct on a simulated board: NPU CSRs by physical address (memory
regions, and an NPU's BAR0 whose accesses the NPU model traces), the NPU name check, 4- and
8-byte accesses with their cuts and read-back, and the embedded controller's and super-I/O
chip's registers and pins over the emulated port I/O."""
import pytest

MEM = 0x87e0d0000000
BAR0 = 0x20000000000
# The CSR window's read-data register: it reads the last CSR read, not what was written.
RD_DATA = BAR0 + 0x2C040

BOARD = f"""
    mem:
      {MEM:#x}: {{size: 0x2000, data: {{0x10: "8877665544332211"}}}}
    npu:
      bar0: {{{BAR0:#x}: 0x800000}}
      family: tx
    ec: {{registers: {{0x10: 0x5a, 0xf2: 0, 0xf3: 0x07}}}}
    superio: {{global: {{0x20: 0xd4}}, ld: {{7: {{0x30: 0x21}}}}, gpio: 0xa5}}
"""


@pytest.fixture
def b(board):
    b = board(BOARD)
    b.database({"npu0.device0": "CN9670-1000BG2601-AA-Y-G"})
    return b


def bar0_records(b):
    return [r.split(" ", 1)[1] for r in b.trace() if r.startswith("npu@") and " bar0 " in r]


@pytest.mark.parametrize("args,out", [
    ([hex(MEM + 0x10)], f"{MEM + 0x10:#x}: 0x55667788\n"),
    (["-l", hex(MEM + 0x10)], f"{MEM + 0x10:#x}: 0x1122334455667788\n"),
    # -b without a value is a plain read; arguments past the value are ignored
    (["-b", hex(MEM + 0x14)], f"{MEM + 0x14:#x}: 0x11223344\n"),
])
def test_reads(b, args, out):
    p = b.run("qel-reg", *args)
    assert (p.returncode, p.stdout, p.stderr) == (0, out, "")


@pytest.mark.parametrize("args,record", [
    (["-l", "-b", hex(BAR0 + 0x80), "0x1122334455667788"], "bar0 write 0x80 8 0x1122334455667788"),
    # without -l the value's low 32 bits are written, and compared
    (["-b", hex(BAR0 + 0x80), "0x1ffffffff"], "bar0 write 0x80 4 0xffffffff"),
    ([hex(BAR0 + 0x84), "7", "ignored"], "bar0 write 0x84 4 0x7"),
])
def test_writes(b, args, record):
    p = b.run("qel-reg", *args)
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    records = bar0_records(b)
    assert records[0] == record
    assert len(records) == (2 if "-b" in args else 1)


def test_write_lands_in_memory(b):
    assert b.run("qel-reg", "-l", hex(MEM + 0x100), "0xa1b2c3d4e5f60718").returncode == 0
    p = b.run("qel-reg", hex(MEM + 0x104))
    assert p.stdout == f"{MEM + 0x104:#x}: 0xa1b2c3d4\n"


@pytest.mark.parametrize("args,out", [
    (["-l", "-b", hex(RD_DATA), "0x1234"], f"Error: Wrote 0x1234, read back 0x0 at {RD_DATA:#x}\n"),
    (["-b", hex(RD_DATA), "0xabc"], f"Error: Wrote abc, read back 0 at {RD_DATA:x}\n"),
    # unaligned accesses are refused rather than let cross their page
    ([hex(MEM + 0x12)], f"Error: Could not read {MEM + 0x12:x}\n"),
    (["-l", hex(MEM + 0xffc), "1"], f"Error: Could not write to {MEM + 0xffc:#x}\n"),
    # an address outside every region of the board
    ([hex(0x1000)], "Error: Could not read 1000\n"),
])
def test_failures(b, args, out):
    p = b.run("qel-reg", *args)
    assert (p.returncode, p.stdout, p.stderr) == (1, out, "")


@pytest.mark.parametrize("keys,status,out", [
    ({"npu0.device0": "CN8390"}, 0, f"{MEM:#x}: 0x0\n"),
    ({"npu0.device0": "CN91"}, 0, "qel-reg does not support Vuvaza/CN91XX platforms\n"),
    ({"npu0.device0": "OXV"}, 1, "Error: Invalid NPU name OXV"),
    ({"npu0.device0": "CN9"}, 1, "Error: Invalid NPU name CN9"),
    ({"npu0.class": "a"}, 1, "Error: No NPU device name\n"),
    (None, 1, "Error: QEL platform database"),
])
def test_npu_name(board, keys, status, out):
    b = board(BOARD)
    if keys:
        b.database(keys)
    p = b.run("qel-reg", hex(MEM))
    assert (p.returncode, p.stdout) == (status, out)


def test_reg_usage(b):
    h = b.run("qel-reg", "-h")
    assert h.returncode == 0
    assert h.stdout.splitlines()[:4] == [
        "qel-reg", "Read, write, and print register on the NPU in Tovrak QEL systems", "",
        "Usage: qel-reg [-blh] <address> [write value]"]
    for args in ([], ["-x", "1"], ["-l"]):
        p = b.run("qel-reg", *args)
        assert (p.returncode, p.stdout) == (1, h.stdout)


def test_reg_without_dev_mem(board):
    b = board("")
    b.database({"npu0.device0": "CN9670"})
    p = b.run("qel-reg", "0x1000")
    assert (p.returncode, p.stdout) == (1, "Error: qel_reg library init\n")


def ec_records(b):
    return [r for r in b.trace() if r.startswith("ec ")]


@pytest.mark.parametrize("args,out,records", [
    (["0x10"], "0x5a\n", ["ec read reg=0x10 data=0x5a"]),
    # register and value are cut to 8 bits
    (["0x110", "0x1ff"], "", ["ec write reg=0x10 data=0xff"]),
    # the library clears the pair's other register first; the tool adds nothing
    (["0xf2", "1"], "", ["ec write reg=0xf3 data=0x00", "ec write reg=0xf2 data=0x01"]),
])
def test_iop(b, args, out, records):
    p = b.run("qel-iop", *args)
    assert (p.returncode, p.stdout, p.stderr) == (0, out, "")
    assert ec_records(b) == records


def test_iop_errors_and_usage(b):
    single = "You must specify a single register and may have an optional value to write.\n"
    for args in ([], ["1", "2", "3"]):
        p = b.run("qel-iop", *args)
        assert (p.returncode, p.stderr) == (1, single)
    h = b.run("qel-iop", "--help")
    assert (h.returncode, h.stdout) == (
        0, f"Usage: {b.bin_dir / 'qel-iop'} register [value]\n\n"
           "  -h           Display this help information.\n")
    # only the first option is looked at
    assert b.run("qel-iop", "-h", "-x").returncode == 0
    assert b.run("qel-iop", "-x", "-h").returncode == 1
    # without the simulator's port emulation there is no I/O permission
    p = b.run("env", "-u", "LD_PRELOAD", b.bin_dir / "qel-iop", "0x10")
    assert p.returncode == 1 and p.stderr.startswith("Error opening iop handle. ")
    assert ec_records(b) == []


@pytest.mark.parametrize("args,out,records", [
    (["7", "0x30"], "0x21\n", ["superio read ldn=0x07 reg=0x30 data=0x21"]),
    (["0", "0x20"], "0xd4\n", ["superio read ldn=0x00 reg=0x20 data=0xd4"]),
    (["7", "0x30", "0x101"], "", ["superio write ldn=0x07 reg=0x30 data=0x01"]),
])
def test_nct_registers(b, args, out, records):
    p = b.run("qel-nct", *args)
    assert (p.returncode, p.stdout, p.stderr) == (0, out, "")
    assert [r for r in b.trace() if r.startswith("superio ") and "reg=0x07" not in r
            and r.split()[1] in ("read", "write")] == records


@pytest.mark.parametrize("args,out,gpio_write", [
    (["-g", "0"], "1\n", None),
    (["--gpio", "1"], "0\n", None),
    # only bit 0 of the value counts: 2 clears pin 0, 3 sets pin 1
    (["-g", "0", "2"], "", "0xa4"),
    (["-g", "1", "3"], "", "0xa7"),
])
def test_nct_pins(b, args, out, gpio_write):
    p = b.run("qel-nct", *args)
    assert (p.returncode, p.stdout, p.stderr) == (0, out, "")
    writes = [r for r in b.trace() if r.startswith("port outb 0x0a02")]
    assert writes == ([f"port outb 0x0a02 data={gpio_write}"] if gpio_write else [])


@pytest.mark.parametrize("args,status,err", [
    (["-g", "9"], 1, "Error with qel_nct_pin_get. Invalid argument.\n"),
    (["-g", "9", "1"], 1, "Error with qel_nct_pin_set. Invalid argument.\n"),
    (["7"], 1, "You must specify a device and register and may have an optional value to write.\n"),
    (["7", "1", "2", "3"], 1,
     "You must specify a device and register and may have an optional value to write.\n"),
    (["-g"], 1, "You must specify a single pin and may have an optional value to write.\n"),
    (["-g", "1", "2", "3"], 1, "You must specify a single pin and may have an optional value to write.\n"),
])
def test_nct_errors(b, args, status, err):
    p = b.run("qel-nct", *args)
    assert (p.returncode, p.stdout, p.stderr) == (status, "", err)


def test_nct_usage(b):
    h = b.run("qel-nct", "-h")
    prog = b.bin_dir / "qel-nct"
    assert (h.returncode, h.stdout) == (
        0, f"Usage: {prog} device register [value]\n       {prog} -g pin [value]\n"
           "  -g           GPIO pin access.\n  -h           Display this help information.\n")
    p = b.run("qel-nct", "-x")
    assert (p.returncode, p.stdout) == (1, h.stdout)
