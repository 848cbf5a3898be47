"""qel-mdio on a simulated board: the single access in each of its forms (with the cuts of its
numbers to their widths), the argument errors, the switch variants the library does not offer,
the queue wait, and the connection test passing, failing and interrupted."""
import pytest

BOARD = """
    mdio:
      0:
        0x01: {c22: {2: 0x0141}}
        0x02: {c45: {"1.0xc003": 0, "1.0xc004": {value: 0x1234, mask: 0xff00}}}
        0x03: {paged: true, c22: {16: 0x0a0a}, pages: {3: {16: 0x1011}}}
"""

EOPNOTSUPP = "Operation not supported"


@pytest.fixture
def b(board):
    return board(BOARD)


@pytest.mark.parametrize("args,out,trace", [
    # clause 22; a switch flag does nothing for the clause-22 form
    (["0", "1", "2"], "0x0141\n", ["mdio-0 0x01 read22 reg=0x02 data=0x0141"]),
    (["-a", "0", "1", "2"], "0x0141\n", ["mdio-0 0x01 read22 reg=0x02 data=0x0141"]),
    # clause 45 write: the value is cut to 16 bits
    (["0", "2", "1.0xc003", "0x12345"], "",
     ["mdio-0 0x02 write45 mmd=1 reg=0xc003 data=0x2345"]),
    (["0", "2", "1.0xc004"], "0x1234\n", ["mdio-0 0x02 read45 mmd=1 reg=0xc004 data=0x1234"]),
    # paged: page.register, and the one-number form reads page 0
    (["-p", "0", "3", "3.16"], "0x1011\n",
     ["mdio-0 0x03 write22 reg=0x16 data=0x0003", "mdio-0 0x03 read22 reg=0x10 data=0x1011"]),
    (["-p", "0", "3", "16"], "0x0a0a\n",
     ["mdio-0 0x03 write22 reg=0x16 data=0x0000", "mdio-0 0x03 read22 reg=0x10 data=0x0a0a"]),
    # the queue counters are read-only: a write goes on to the plain clause-45 write
    (["-c", "0", "2", "1.0xc003", "7"], "", ["mdio-0 0x02 write45 mmd=1 reg=0xc003 data=0x0007"]),
    # the address is cut to 8 bits
    (["0", "0x101", "2"], "0x0141\n", ["mdio-0 0x01 read22 reg=0x02 data=0x0141"]),
])
def test_single_access(b, args, out, trace):
    p = b.run("qel-mdio", *args)
    assert (p.returncode, p.stdout, p.stderr) == (0, out, "")
    assert b.trace() == trace


@pytest.mark.parametrize("args,err", [
    # every switch variant is refused by the library, -c only for reads
    (["-a", "0", "2", "1.0xc003"], "Error with mdio read. %s.\n" % EOPNOTSUPP),
    (["-l", "0", "2", "1.0xc003", "1"], "Error with mdio write. %s.\n" % EOPNOTSUPP),
    (["-z", "0", "2", "1.0xc003"], "Error with mdio read. %s.\n" % EOPNOTSUPP),
    (["-c", "0", "2", "1.0xc003"], "Error with mdio read. %s.\n" % EOPNOTSUPP),
    (["-f", "0", "2", "1.0xc003"], "Error with mdio read. %s.\n" % EOPNOTSUPP),
    (["-d", "3", "0", "2", "1.0xc003"], "Error with mdio read. %s.\n" % EOPNOTSUPP),
    (["-y", "3", "-p", "0", "2", "1.16", "5"], "Error with mdio write. %s.\n" % EOPNOTSUPP),
    # register 0x120 is cut to 0x20, which the library refuses
    (["0", "1", "0x120"], "Error with mdio read. Invalid argument.\n"),
    (["6", "1", "2"], "Error opening mdio handle. Invalid argument.\n"),
])
def test_failed_access(b, args, err):
    p = b.run("qel-mdio", *args)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", err)
    assert b.trace() == []


def test_usage_and_argument_errors(b):
    help_ = b.run("qel-mdio", "-h")
    assert help_.returncode == 0 and help_.stderr == ""
    lines = help_.stdout.splitlines()
    assert len(lines) == 21
    assert lines[0].startswith("Usage for clause 45 is: ") and lines[0].endswith(
        "qel-mdio bus addr dev.register [value]")
    assert lines[2] == "" and lines[20] == (
        "  -q Test for switch bus queue ready. Does nothing if there are no switch buses.")
    single = "You must specify a single register and may have an optional value to write.\n"
    for args in (["0", "1"], ["0", "1", "2", "3", "4"], ["0", "1", "reg"]):
        p = b.run("qel-mdio", *args)
        assert (p.returncode, p.stderr, p.stdout) == (1, single, help_.stdout)
    p = b.run("qel-mdio", "-x")
    assert p.returncode == 1 and p.stdout == help_.stdout
    p = b.run("qel-mdio", "-t", "0:1", "0", "1", "2")
    assert (p.returncode, p.stdout, p.stderr) == (
        1, "", "The -t option requires bus:addr:dev.reg:mask or bus:addr:reg:mask\n")
    assert b.trace() == []


def test_queue_wait_and_test_before_it(b):
    p = b.run("qel-mdio", "-q")
    assert (p.returncode, p.stdout, p.stderr) == (
        0, "", "Waiting for switch bus message queue ready\n")
    # -t comes first; neither needs the positional arguments
    p = b.run("qel-mdio", "-q", "-t", "9:1:2:0")
    assert (p.returncode, p.stderr) == (1, "Error opening mdio handle. Invalid argument.\n")


def test_connection_test_writes_every_value(b):
    p = b.run("qel-mdio", "-t", "0:2:1.0xc003:0xffff")
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    t = b.trace()
    assert len(t) == 2 * 65536
    assert t[:2] == ["mdio-0 0x02 write45 mmd=1 reg=0xc003 data=0x0000",
                     "mdio-0 0x02 read45 mmd=1 reg=0xc003 data=0x0000"]
    assert t[-1] == "mdio-0 0x02 read45 mmd=1 reg=0xc003 data=0xffff"


@pytest.mark.parametrize("spec,status,err,records", [
    # the low byte does not hold its value: masked out it passes, compared it fails at once
    ("0:2:1.0xc004:0xff00", 0, "", 2 * 65536),
    ("0:2:1.0xc004:0xffff", 1,
     "Error with compare of written vs read value. 0 wrote 0x0000 read 0x0034\n", 2),
    ("0:2:1.0xc004:0x00f0", 1,
     "Error with compare of written vs read value. 0 wrote 0x0000 read 0x0030\n", 2),
])
def test_connection_test_compares_under_mask(b, spec, status, err, records):
    p = b.run("qel-mdio", "-t", spec)
    assert (p.returncode, p.stderr) == (status, err)
    assert len(b.trace()) == records


def test_connection_test_paged_and_clause22_forms(b):
    # page 3 register 16 is a plain register of the page; the clause-22 form uses page 0
    b.ctl("fail", "mdio-0", "3", "9", "EIO")
    p = b.run("qel-mdio", "-p", "-t", "0:3:3.16:0xffff")
    assert (p.returncode, p.stderr) == (1, "error with qel_mdio_write1543 Input/output error\n")
    assert b.trace()[:4] == ["mdio-0 0x03 write22 reg=0x16 data=0x0003",
                             "mdio-0 0x03 write22 reg=0x10 data=0x0000",
                             "mdio-0 0x03 write22 reg=0x16 data=0x0003",
                             "mdio-0 0x03 read22 reg=0x10 data=0x0000"]
    b.ctl("fail", "mdio-0", "1", "2", "EIO")
    p = b.run("qel-mdio", "-t", "0:1:2:0xffff")
    assert (p.returncode, p.stderr) == (1, "error with qel_mdio_read22 Input/output error\n")
    p = b.run("qel-mdio", "-k", "-t", "0:1:2:0")
    assert (p.returncode, p.stderr) == (1, "error with qel_mdio_write6193 %s\n" % EOPNOTSUPP)


def test_signal_stops_the_test_after_the_current_value(b):
    # SIGINT arrives during the fifth call, the write of value 2: its read and compare finish
    b.ctl("fail", "mdio-0", "2", "5", "SIGINT")
    p = b.run("qel-mdio", "-t", "0:2:1.0xc003:0xffff")
    assert (p.returncode, p.stderr) == (1, "")
    t = b.trace()
    assert len(t) == 6 and t[-1] == "mdio-0 0x02 read45 mmd=1 reg=0xc003 data=0x0002"
