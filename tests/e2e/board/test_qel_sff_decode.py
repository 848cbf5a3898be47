"""qel-sff-decode on cache files in the board's /tmp/sff: the full decode of each module fixture
against text written from the code tables, the speed report (-t) of each module kind on ports
of each cage type and lane count, the 25G defaults (-i), and the command line's errors."""
import pathlib

import pytest

from toolboard import new_board, phy_keys

FIXTURES = pathlib.Path(__file__).parent / "sff-modules"

PHYS = [
    {"label": "1", "type": "SFP28", "sff": "8431", "eth": "0"},             # phy0
    {"label": "2", "type": "SFP+", "sff": "8431", "eth": "1"},              # phy1
    {"label": "3", "type": "QSFP28", "sff": "8436", "eth": "2:3:4:5"},      # phy2
    {"label": "4", "type": "QSFP28", "sff": "8436", "eth": "6"},            # phy3
    {"label": "5", "type": "SFP", "sff": "8431", "eth": "7"},               # phy4
    {"label": "6", "type": "SFP+", "sff": "8431", "eth": "8"},              # phy5
    {"label": "7", "type": "QSFP", "sff": "8436", "eth": "9"},              # phy6
    {"label": "8", "type": "SFP+", "sff": "8431"},                          # phy7: no eth
    {"label": "9", "type": "RJ45"},                                          # phy8: no sff
    {"label": "10", "sff": "8431", "eth": "10"},                            # phy9: no type
    {"label": "11", "type": "SFP28", "sff": "8431", "eth": "11"},           # phy10: no lanes
    {"label": "12", "type": "SFP", "sff": "8431", "eth": "7"},              # phy11: no cache file
]
LANES = {0: 1, 1: 1, 2: 4, 6: 2, 7: 1, 8: 2, 9: 4, 10: 1}
KEYS = phy_keys(PHYS, {f"npu0.eth{e}.lanes": str(n) for e, n in LANES.items()})

USAGE = ("Usage: qel-sff-decode [options] device_num\n\n"
         "  -l           Use label instead of device_num.\n"
         "  -t           Speed test info.\n"
         "  -i           25G SERDES info.\n"
         "  -h           Display this help information.\n")


@pytest.fixture(scope="module")
def board(tmp_path_factory):
    b = new_board(tmp_path_factory.mktemp("decode"), "board", "{}", KEYS)
    (b.tmp / "sff").mkdir()
    return b


def cache_file(text):
    """The 257 bytes of a cache file from a fixture's description."""
    present, image = 1, bytearray(256)
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("present"):
            present = int(line.split()[1])
            continue
        offset, data = line.split(":", 1)
        data = data.strip()
        raw = data[1:-1].encode() if data.startswith('"') else bytes.fromhex(data)
        image[int(offset):int(offset) + len(raw)] = raw
    return bytes([present]) + bytes(image)


def put(board, phy, spec):
    """Leaves a module in phy's cache file: a fixture's text, or {offset: hex} (present)."""
    if isinstance(spec, dict):
        spec = "\n".join(f"{o}: {h}" for o, h in spec.items())
    (board.tmp / f"sff/{phy}").write_bytes(cache_file(spec))


@pytest.mark.parametrize("name", sorted(p.stem for p in FIXTURES.glob("*.hex")))
def test_decode_of_each_module(board, name):
    put(board, 0, (FIXTURES / f"{name}.hex").read_text())
    p = board.run("qel-sff-decode", "0")
    assert (p.stdout, p.stderr, p.returncode) == ((FIXTURES / f"{name}.txt").read_text(), "", 0)


def test_decode_by_label_with_a_breakout_suffix(board):
    put(board, 3, (FIXTURES / "qsfp28-lr4.hex").read_text())
    p = board.run("qel-sff-decode", "-l", "4b2")
    want = (FIXTURES / "qsfp28-lr4.txt").read_text().replace("1 phy0 ", "4 phy3 ")
    assert (p.stdout, p.returncode) == (want, 0)


def text(s):
    return s.encode().hex()


SFP_DAC_25G = {0: "03", 2: "21", 36: "0b"}        # passive copper, 25G with RS FEC
SFP_DAC_25G_NOFEC = {0: "03", 2: "21", 36: "0d"}
SFP_10G_SR = {0: "03", 2: "07", 3: "10"}
SFP_1G_SX = {0: "03", 2: "07", 6: "01"}
SFP_1G_T = {0: "03", 2: "22", 6: "08"}
SFP_25G_SR = {0: "03", 2: "07", 36: "02"}
QSFP28_CR4 = {0: "11", 130: "23", 131: "08", 192: "0b"}
QSFP28_SR4 = {0: "11", 130: "0c", 192: "02"}
QSFP_40G_SR4 = {0: "0d", 130: "0c", 131: "04"}
ABSENT = "present 0\n0: 03"
ALL = "1000on, 1000off, 10000on, 10000off, 25000on, 25000off"


@pytest.mark.parametrize("phy,module,speeds", [
    # DAC: by cage type on one lane, 50G on two, 40G (and 100G on QSFP28) on four
    (0, SFP_DAC_25G, ALL),
    (1, SFP_DAC_25G, "1000on, 1000off, 10000on, 10000off"),
    (4, SFP_DAC_25G, "1000on, 1000off"),
    (5, SFP_DAC_25G, "50000on, 50000off"),
    (2, QSFP28_CR4, "40000off, 100000on, 100000off"),
    (6, QSFP28_CR4, "40000off"),
    (0, {0: "03", 20: text("TIMBERCON")}, ALL),              # a cable by its vendor
    (0, {0: "03", 8: "04"}, ALL),                            # passive cable bit
    (0, {0: "03", 6: "04"}, ALL),                            # 1000BASE-CX
    (0, {0: "03", 2: "21", 6: "08"}, ALL),                   # DAC and BaseT: a DAC
    # optics: the speeds of their compliance codes and lanes, auto-negotiation off
    (1, SFP_10G_SR, "10000off"),
    (4, SFP_1G_SX, "1000on, 1000off"),
    (4, {0: "03", 3: "30", 6: "02"}, "1000on, 1000off, 10000off"),
    (0, SFP_25G_SR, "25000off"),
    (5, SFP_10G_SR, ""),
    (2, QSFP28_SR4, "100000off"),
    (3, QSFP28_SR4, "50000off"),
    (6, QSFP_40G_SR4, "40000off"),
    (6, {0: "0c", 134: "02"}, ""),                            # a 1G optic on four lanes
    # BaseT: 1G on one lane only
    (4, SFP_1G_T, "1000on, 1000off"),
    (5, SFP_1G_T, ""),
    (2, {0: "11", 134: "08"}, ""),
])
def test_speed_report(board, phy, module, speeds):
    put(board, phy, module)
    p = board.run("qel-sff-decode", "-t", str(phy))
    label = PHYS[phy]["label"]
    assert (p.stdout, p.stderr, p.returncode) == (
        f"port {label} phy{phy} supported {speeds}\n", "", 0)


@pytest.mark.parametrize("module,why", [
    ({0: "03", 6: "09"}, "bad decode as more than 1 of optic, DAC or BaseT"),     # SX and T
    ({0: "03", 2: "07", 20: text("TIMBERCON")}, "bad decode as more than 1 of optic, DAC or BaseT"),
    ({0: "11", 131: "10", 134: "04"}, "bad decode as more than 1 of optic, DAC or BaseT"),
    ({0: "03", 2: "07"}, "bad decode as optic with no speed"),
    ({0: "03", 2: "23"}, "bad decode as unknown"),
])
def test_speed_report_rejects_with_the_full_decode(board, module, why):
    put(board, 0, module)
    decode = board.run("qel-sff-decode", "0").stdout
    p = board.run("qel-sff-decode", "-t", "0")
    assert (p.stdout, p.stderr, p.returncode) == (
        f"port 1 phy0 {why}.\n" + decode, "Error with print_sff_test_info. Invalid argument\n", 1)


@pytest.mark.parametrize("args,module,stdout,stderr,status", [
    (["-t", "0"], ABSENT, "port 1 phy0 is not present.\n", "", 0),
    (["--test", "0"], {0: "0e"}, "port 1 phy0 unknown SFF type.\n",
     "Error with print_sff_test_info. Invalid argument\n", 1),
    (["-t", "7"], SFP_10G_SR, "port 8 phy7 bad read of eth.\n",
     "Error with print_sff_test_info. Invalid argument\n", 1),
    (["-t", "10"], SFP_10G_SR, "", "Error with print_sff_test_info. Invalid argument\n", 1),
    (["-t", "9"], SFP_10G_SR, "port 10 phy9 error reading type.\n",
     "Error with print_sff_test_info. Invalid argument\n", 1),
    # 25G defaults
    (["-i", "0"], SFP_DAC_25G_NOFEC, "port 1 phy0 25G default aneg=on FEC=off\n", "", 0),
    (["--info", "0"], SFP_DAC_25G, "port 1 phy0 25G default aneg=on FEC=rs\n", "", 0),
    (["-i", "0"], SFP_25G_SR, "port 1 phy0 25G default aneg=off FEC=off\n", "", 0),
    (["-i", "0"], ABSENT, "port 1 phy0 25G default aneg=off FEC=off\n", "", 0),
    (["-i", "2"], QSFP28_CR4, "port 3 phy2 25G default aneg=on FEC=rs\n", "", 0),
    (["-i", "1"], SFP_DAC_25G, "port 2 phy1 is not 25G capable\n", "", 0),
    (["-i", "9"], SFP_DAC_25G, "port 10 phy9 Error getting type\n",
     "Error with print_sff_25g_info. Invalid argument\n", 1),
])
def test_speed_report_and_25g_defaults_by_port(board, args, module, stdout, stderr, status):
    phy = int(args[-1])
    put(board, phy, module)
    p = board.run("qel-sff-decode", *args)
    assert (p.stdout, p.stderr, p.returncode) == (stdout, stderr, status)


@pytest.mark.parametrize("args,stdout,stderr,status", [
    (["-h"], USAGE, "", 0),
    (["--help"], USAGE, "", 0),
    (["-x", "0"], USAGE, None, 1),
    (["-t", "-i", "0"], "", "qel-sff-decode: You can only have one of -t or -i\n", 1),
    ([], "", "qel-sff-decode: Too few arguments specified\n", 1),
    (["0", "1"], "", "qel-sff-decode: Too many arguments specified\n", 1),
    (["-l", "99"], "", "Error with label 99 lookup. No such device or address.\n", 1),
    (["50"], "", "Error getting label for phy50. No such file or directory\n", 1),
    (["8"], "port 9 phy8 is not an SFF port.\n", "", 1),
    (["11"], "", "Error with qel_sff_read_cache_file. No such file or directory\n", 1),
])
def test_command_line(board, args, stdout, stderr, status):
    p = board.run("qel-sff-decode", *args)
    assert (p.stdout, p.returncode) == (stdout, status)
    if stderr is not None:
        assert p.stderr == stderr


def test_short_cache_file(board):
    (board.tmp / "sff/6").write_bytes(cache_file("0: 0d")[:200])
    p = board.run("qel-sff-decode", "6")
    assert (p.stdout, p.stderr, p.returncode) == (
        "", "Error with qel_sff_read_cache_file. Input/output error\n", 1)


def test_without_a_database(make_board):
    b = make_board("{}", KEYS)
    (b.tmp / "tovrak_platform.bin").unlink()
    p = b.run("qel-sff-decode", "0")
    assert (p.stdout, p.stderr, p.returncode) == (
        "", "Error opening platform database. No such file or directory\n", 1)
