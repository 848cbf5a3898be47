"""qel-sff on a simulated board: the information line of each cage (lines the board does not
provide left out, failing cages not stopping the listing), pin settings in their order, 10G
initialisation, SFP diagnostics with their scaling, and the command line's refusals."""
import pytest

from toolboard import phy_keys

BOARD = """
    cpld:
      main:
        i3c: 24
        busy_polls: 0
        registers:
          0x40: 0                                   # the cages' control and status lines
          0x41: 0                                   # presence bits
    i2c:
      1: {kind: smbus}
      2: {kind: smbus}
    gpio:
      0: {lines: 32}
    cages:
      sfp0:
        bus: 1
        present: {cpld: main, reg: 0x41, bit: 0}
        module: {id: 3, vendor: "QEL OPTICS", pn: "SFP-10G-SR", sn: "QX0001",
                 data: {92: "68"}, diag: {96: "e700 80e8 1770 1388 0fa0"}}
      qsfp1:
        bus: 17
        present: {cpld: main, reg: 0x41, bit: 1}
        module: {id: 17, vendor: "QEL CABLES", pn: "Q28-CR4", sn: "QA0001"}
      sfp2:
        bus: 2
        present: {cpld: main, reg: 0x41, bit: 2}
        inserted: false
      other3:
        bus: 19
        present: {cpld: main, reg: 0x41, bit: 3}
        module: {id: 0x18, vendor: "QEL", pn: "DD8", sn: "D1"}
      dead5:
        bus: 20
        present: {cpld: main, reg: 0x41, bit: 5}
        module: {id: 255}
      sfp6:
        bus: 21
        present: {cpld: main, reg: 0x41, bit: 6}
        module: {id: 3, vendor: "OTHER", pn: "SFP-1G-T", sn: "B6", check: bad}
"""

PHYS = [
    # phy0: SFP+ with tx_fault, rx_los (inverted) and the control lines, no irq
    {"label": "1", "type": "SFP+", "sff": "8431", "SFF-8431": "i2c1:1:80",
     "pin.present": "cpld:0x41.0", "pin.tx_fault": "cpld:0x40.0", "pin.rx_los": "-cpld:0x40.1",
     "pin.tx_disable": "cpld:0x40.2", "pin.rate_select_0": "gpio:0:1",
     "pin.rate_select_1": "-gpio:0:2"},
    # phy1: QSFP28 with irq only, lp_mode and reset (active low)
    {"label": "2", "type": "QSFP28", "sff": "8436", "SFF-8436": "i2c1:17:80",
     "pin.present": "cpld:0x41.1", "pin.irq": "-gpio:0:12", "pin.lp_mode": "cpld:0x40.8",
     "pin.reset": "-cpld:0x40.9"},
    # phy2: an empty cage
    {"label": "3", "type": "SFP", "sff": "8431", "SFF-8431": "i2c1:2:80",
     "pin.present": "cpld:0x41.2", "pin.tx_disable": "cpld:0x40.3"},
    # phy3: a module of a kind without check codes of its own
    {"label": "4", "type": "QSFP28", "sff": "8436", "SFF-8436": "i2c1:19:80",
     "pin.present": "cpld:0x41.3"},
    # phy4: a copper port
    {"label": "5", "type": "RJ45"},
    # phy5: a module that does not answer
    {"label": "6", "type": "SFP28", "sff": "8431", "SFF-8431": "i2c1:20:80",
     "pin.present": "cpld:0x41.5"},
    # phy6: an SFP without diagnostics whose check code is wrong
    {"label": "7", "type": "SFP", "sff": "8431", "SFF-8431": "i2c1:21:80",
     "pin.present": "cpld:0x41.6"},
    # phy7: an SFF value of another kind is no cage for the listing
    {"label": "8", "type": "SFP", "sff": "1234"},
]
KEYS = phy_keys(PHYS, {"npu0.cpld.location": "i3c:24"})

USAGE = (
    "Usage qel-sff\n\n"
    "  -p n         Work on only phyn.\n"
    "  -i           Do pin initilisation.\n"
    "  -d n         Set tx_disable to n.\n"
    "  -0 n         Set rate_select_0 to n.\n"
    "  -1 n         Set rate_select_1 to n.\n"
    "  -l n         Set lp_mode to n.\n"
    "  -r n         Set reset to n.\n"
    "  -f           Force dump diagnostics.\n"
    "  -g           Dump diagnostics info if available.\n"
    "  -t           Do test with SFP DVT board.\n"
    "  -h           Display this help information.\n")

LISTING = (
    'phy0 "1" QEL OPTICS SFP-10G-SR QX0001 rx_los=1 tx_fault=0 Checkcode passed\n'
    'phy1 "2" QEL CABLES Q28-CR4 QA0001 irq=1 Checkcode passed\n'
    'phy2 "3" SFF module not present\n'
    'phy3 "4" QEL DD8 D1 Checkcode failed\n'
    'phy6 "7" OTHER SFP-1G-T B6 Checkcode failed\n')
LISTING_ERRORS = (
    "\nError verifying SFF checkcode for phy3\n"
    "Error with sff phy3 Invalid argument\n"
    "Error opening sff for phy5\n"
    "Is phy5 an SFP or QSFP?\n"
    "Error with sff phy5 Resource temporarily unavailable\n")


@pytest.fixture
def board(make_board):
    return make_board(BOARD, KEYS)


@pytest.mark.parametrize("args,stdout,stderr,status", [
    # every cage of an SFF kind in phy order; failing cages do not stop the listing
    ([], LISTING, LISTING_ERRORS, 0),
    (["-p", "0"], LISTING.splitlines(True)[0], "", 0),
    (["-p", "1"], LISTING.splitlines(True)[1], "", 0),
    (["--phy=2"], LISTING.splitlines(True)[2], "", 0),
    (["-p", "3"], LISTING.splitlines(True)[3],
     "\nError verifying SFF checkcode for phy3\nError with sff phy3 Invalid argument\n", 1),
    (["-p", "5"], "", "Error opening sff for phy5\nIs phy5 an SFP or QSFP?\n"
     "Error with sff phy5 Resource temporarily unavailable\n", 1),
    (["-p", "4"], "", "Error opening sff for phy4\nIs phy4 an SFP or QSFP?\n"
     "Error with sff phy4 Invalid argument\n", 1),
    # the command line
    (["-h"], USAGE, "", 0),
    (["--help"], USAGE, "", 0),
    (["-x"], USAGE, None, 1),
    (["-i"], "", "Error you must specify a phy -p to do initilisation.\n", 1),
    (["-t", "-d", "1", "-i"], "", "Error you must specify a phy -p to do initilisation.\n", 1),
    (["-g", "-t", "-0", "1"], "", "Error you must specify a phy -p to do pin sets.\n", 1),
    (["-f", "--test"], "", "Error you must specify a phy -p to do test.\n", 1),
    (["-f"], "", "Error you must specify a phy -p to do diag info.\n", 1),
    (["--diag"], "", "Error you must specify a phy -p to do diag info.\n", 1),
])
def test_information_and_command_line(board, args, stdout, stderr, status):
    p = board.run("qel-sff", *args)
    assert (p.stdout, p.returncode) == (stdout, status)
    if stderr is not None:
        assert p.stderr == stderr


def test_without_a_database(make_board):
    b = make_board(BOARD, KEYS)
    (b.tmp / "tovrak_platform.bin").unlink()
    p = b.run("qel-sff", "-p", "0")
    assert (p.stdout, p.stderr, p.returncode) == (
        "", "Error opening platform handle. No such file or directory.\n", 1)


def line_writes(board):
    """The control-line changes in order: CPLD register 0x40 writes and GPIO line drives."""
    out = []
    for l in board.trace():
        f = l.split()
        if l.startswith("i3c-rdk 0x18 write data=40") and len(f[3]) > len("data=40"):
            value = int.from_bytes(bytes.fromhex(f[3][len("data=40"):]), "little")
            out.append(f"cpld 0x40={value:#x}" + (" " + f[4] if len(f) > 4 else ""))
        elif l.startswith("gpio-0") and "request-output" in l:
            out.append(" ".join(f[:2] + [f[3]]))
    return out


@pytest.mark.parametrize("args,writes,stdout,stderr", [
    # tx_disable on the CPLD bit 2, rate select 0 on GPIO line 1
    (["-p", "0", "-d", "1", "-0", "0"], ["cpld 0x40=0x4", "gpio-0 1 value=0"], "", ""),
    # rate_select_1 goes before rate_select_0 whatever the option order; -1 is inverted
    (["-p", "0", "-0", "5", "-1", "1"], ["gpio-0 2 value=0", "gpio-0 1 value=1"], "", ""),
    (["-p", "0", "--tx_disable=1", "--rate_select_1=0"], ["cpld 0x40=0x4", "gpio-0 2 value=1"],
     "", ""),
    # the later of two values for one line wins
    (["-p", "0", "-d", "1", "-d", "0"], ["cpld 0x40=0x0"], "", ""),
    # lines the board does not provide are reported and the others still set
    (["-p", "0", "-l", "1", "-r", "1", "-d", "1"], ["cpld 0x40=0x4"], "",
     "lp_mode not supported for phy0\nreset not supported for phy0\n"),
    (["-p", "1", "-l", "1", "-r", "1", "-d", "1"], ["cpld 0x40=0x100", "cpld 0x40=0x100"], "",
     "tx_disable not supported for phy1\n"),
    # an empty cage is noted and its lines still set
    (["-p", "2", "-d", "1"], ["cpld 0x40=0x8"], "SFF module not present on phy2\n", ""),
    # 10G initialisation: tx_disable 0, rate_select_1 1, rate_select_0 1
    (["-p", "0", "-i"], ["cpld 0x40=0x0", "gpio-0 2 value=0", "gpio-0 1 value=1"], "", ""),
])
def test_pin_settings(board, args, writes, stdout, stderr):
    p = board.run("qel-sff", *args)
    assert (p.stdout, p.stderr, p.returncode) == (stdout, stderr, 0)
    assert line_writes(board) == writes


@pytest.mark.parametrize("args,stderr", [
    (["-p", "5", "-d", "1"], "Error selecting sff for phy5\nIs phy5 an SFP or QSFP?\n"
     "Error with sff set pins for phy5 Resource temporarily unavailable\n"),
    (["-p", "5", "-i"], "Error with sff init for phy5 Resource temporarily unavailable\n"),
])
def test_pin_settings_on_a_module_that_does_not_answer(board, args, stderr):
    p = board.run("qel-sff", *args)
    assert (p.stdout, p.stderr, p.returncode) == ("", stderr, 1)
    assert line_writes(board) == []


def test_failing_pin_setting_stops_at_that_line(board):
    board.ctl("fail", "i3c", "7", "EIO")   # the CPLD write of tx_disable
    p = board.run("qel-sff", "-p", "0", "-d", "1", "-0", "1")
    assert p.returncode == 1
    assert p.stderr == ("Error setting tx_disable for phy0\n"
                        "Error with sff set pins for phy0 Input/output error\n")
    assert line_writes(board) == ["cpld 0x40=0x4 error=EIO"]


DIAG = ("Temperature (0xe700) -25.0 C\n"
        "Vcc (0x80e8) 3.300 V\n"
        "TX Bias (0x1770) 12.000 mA\n"
        "TX Power (0x1388) 0.500 mW\n"
        "RX Power (0x0fa0) 0.400 mW\n")


@pytest.mark.parametrize("args,setup,stdout,stderr,status", [
    (["-p", "0", "-g"], [], DIAG, "", 0),
    # forced: temperature and Vcc only, even of a module without diagnostics
    (["-p", "0", "-f"], [], DIAG[:DIAG.index("TX")], "", 0),
    (["-p", "6", "-f", "-g"], [], "Temperature (0x0000) 0.0 C\nVcc (0x0000) 0.000 V\n", "", 0),
    (["-p", "6", "-g"], [], "", "Diagnostic monitoring not supported on this module\n"
     "Error with diagnostic info for phy6 Operation not supported\n", 1),
    (["-p", "0", "-g"], [("set", "i2c-1", "0x50", "92", "40")], "",
     "Internal Calibration not supported on this module\n"
     "Error with diagnostic info for phy0 Operation not supported\n", 1),
    # a QSFP module has no A2h page: nothing to show
    (["-p", "1", "-g"], [], "", "", 0),
    (["-p", "4", "-g"], [], "", "Error getting phy4.sff\n"
     "Error with diagnostic info for phy4 No such file or directory\n", 1),
    (["-p", "2", "-g"], [], "", "Error reading I2C 2 0x50 0\n"
     "Error with diagnostic info for phy2 No such device or address\n", 1),
    # the failing read names its offset: the third byte of A2h
    (["-p", "0", "-g"], [("fail", "i2c-1", "0x51", "3", "EIO")], "",
     "Error reading I2C 1 0x51 98\n"
     "Error with diagnostic info for phy0 Input/output error\n", 1),
])
def test_diagnostics(board, args, setup, stdout, stderr, status):
    for s in setup:
        board.ctl(*s)
    p = board.run("qel-sff", *args)
    assert (p.stdout, p.stderr, p.returncode) == (stdout, stderr, status)


def test_diagnostics_of_a_malformed_location(make_board):
    b = make_board(BOARD, dict(KEYS, **{"npu0.phy0.SFF-8431": "i2c:1:80"}))
    p = b.run("qel-sff", "-p", "0", "-g")
    assert (p.stderr, p.returncode) == (
        "Error decoding i2c:1:80\nError with diagnostic info for phy0 Invalid argument\n", 1)
