"""What the three PHY updaters share: options, usage, the firmware folder, the database open."""
import pytest

from fwboard import phys

TOOLS = ["qel-ktr3610-update", "qel-gpy241-update", "qel-aqr-update"]

OPTIONS = ("Usage: {p} [options]\n\nOptions:\n"
           "  -f           Force updates.\n"
           "  -r           Print running version.\n"
           "  -l           Print file version.\n"
           "  -h           Display this help information.\n")
WARNING = ("\n****    ****\n"
           " Updating firmware on a {n} PHY will disrupt traffic on the\n"
           " {n} {port} and should be done during a scheduled outage.\n\n"
           "Returns 0 for no update\n"
           "        1 for error\n"
           "        2 for successful update and reboot needed.\n")
USAGE = {
    "qel-ktr3610-update": OPTIONS + WARNING.format(n="KTR3610", port="port", p="{p}"),
    "qel-gpy241-update": OPTIONS + WARNING.format(n="GPY241", port="ports", p="{p}"),
    "qel-aqr-update": OPTIONS,
}


@pytest.mark.parametrize("tool", TOOLS)
def test_usage(board, tool):
    prog = str(board.bin_dir / tool)
    usage = USAGE[tool].format(p=prog)
    # -h wins wherever it stands, even after options that conflict, before any database.
    for args in (["-h"], ["--help"], ["-f", "-l", "-h"]):
        r = board.update(tool, *args)
        assert (r.returncode, r.stdout) == (0, usage), args
    # An unknown option prints the usage on standard output and fails.
    r = board.update(tool, "-r", "-x", "-h")
    assert (r.returncode, r.stdout) == (1, usage)
    assert board.log() == []


@pytest.mark.parametrize("args, message", [
    (["-f", "-l"], "Error cannot use -f with -l\n"),
    (["-r", "-l", "--force"], "Error cannot use -f with -l\n"),
    (["-f", "--running-version"], "Error cannot use -f with -r\n"),
])
def test_option_conflicts_before_database(board, args, message):
    for tool in TOOLS:
        r = board.update(tool, *args)
        assert (r.returncode, r.stdout, r.stderr) == (1, "", message)


def test_no_database(board):
    for tool in TOOLS:
        r = board.update(tool, "-r")
        prog = board.bin_dir / tool
        assert r.returncode == 1
        assert r.stderr == f"{prog}: Error opening platform handle. No such file or directory.\n"


def test_default_firmware_dir(board):
    # Unset, the images are looked for under the appliance's folder (absent here).
    board.database(phys(("MVL3610", "mdio45:0:1", None)))
    r = board.update("qel-ktr3610-update", "-l", TOVRAK_FW_DIR=None)
    assert r.returncode == 1
    assert "/opt/tovrak/npu-fw/ktr3610" in r.stderr
    assert r.stderr.endswith(": Error getting file ktr3610 version.\n")


@pytest.mark.parametrize("fw_dir", [
    "fw",                                 # relative
    "",
    "/x;touch /tmp/pwned",
    "/x$(touch /tmp/pwned)",
    "/x`touch /tmp/pwned`",
    "/x y",
    "/x'\"",
])
def test_firmware_dir_refused(board, fw_dir):
    board.database(phys(("MVL3610", "mdio45:0:1", None), ("AQR412", "mdio45:1:0", None),
                        ("GPY241", "mdio45:2:0", None)))
    for tool in TOOLS:
        r = board.update(tool, "-f", TOVRAK_FW_DIR=fw_dir)
        assert r.returncode == 1, tool
        assert r.stderr == (f"{board.bin_dir / tool}: TOVRAK_FW_DIR must be an absolute path "
                            "of letters, digits and ._/- only.\n")
    assert board.log() == []
    assert not (board.tmp / "pwned").exists()
