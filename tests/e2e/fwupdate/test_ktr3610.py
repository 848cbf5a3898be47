"""qel-ktr3610-update against a board of stand-in flashers."""
import pytest

from fwboard import phys

TOOL = "qel-ktr3610-update"
SPECIFIC = "ktr3610_VNKA0001-0001_0x00010203.hdr"
GENERIC = "ktr3610_0x00000009.hdr"


def two_phy_board(board, partno="VNKA0001-0001", v0="0x00010203", v1="0x00000001", **more):
    """phy0 on the base board (its own image), phy1 on the module in slot A (generic image),
    phy2 a port without a KTR3610."""
    board.database(phys(("MVL3610", "mdio45:0:1", None),
                        ("MVL3610", "mdio45:1:2", {"mod": "A"}),
                        (None, None, None),
                        partno=partno,
                        extra={"npu0.slotA.assembly.partno": "VNKA0005-0001", **more}))
    board.image("ktr3610", f"ktr3610_{partno}_0x00010203.hdr")
    board.image("ktr3610", GENERIC)
    board.phy("mvl3610burn", 0, 1, version=v0)
    board.phy("mvl3610burn", 1, 2, version=v1)


def test_remote_update_of_the_differing_phy(board):
    two_phy_board(board)
    r = board.update(TOOL)
    assert r.stderr == ""
    assert r.stdout == (f"\nUpdating KTR3610 PHY at b 1 d 2 to {GENERIC}\n"
                        "Traffic WILL be disrupted on the KTR3610 port.\n"
                        "1 ktr3610 updated.\n")
    assert r.returncode == 2
    assert board.log() == [
        "qel-ssh.sh 'mvl3610burn -b 0 -d 1 -v'",
        "npu:mvl3610burn -b 0 -d 1 -v",
        "qel-ssh.sh 'mvl3610burn -b 1 -d 2 -v'",
        "npu:mvl3610burn -b 1 -d 2 -v",
        f"qel-scp-to.sh {GENERIC}",
        f"qel-ssh.sh 'mvl3610burn -b 1 -d 2 -f /tmp/{GENERIC}'",
        f"npu:mvl3610burn -b 1 -d 2 -f /tmp/{GENERIC}",
    ]
    assert (board.npu_tmp / GENERIC).read_text() == f"image {GENERIC}\n"


def test_equal_versions_update_nothing(board):
    two_phy_board(board, v1="0x00000009")
    r = board.update(TOOL)
    assert (r.returncode, r.stdout, r.stderr) == (0, "0 ktr3610 updated.\n", "")
    assert not any("-f" in line for line in board.log())


def test_local_board_forced(board):
    # The board's part number decides: the module's PHY is flashed from the host too.
    two_phy_board(board, partno="VNKA0004-0001")
    r = board.update(TOOL, "-f")
    assert r.returncode == 2, r.stderr
    assert r.stdout.endswith("2 ktr3610 updated.\n")
    assert board.log() == [
        "mvl3610burn -b 0 -d 1 -f /tmp/ktr3610_VNKA0004-0001_0x00010203.hdr",
        f"mvl3610burn -b 1 -d 2 -f /tmp/{GENERIC}",
    ]
    assert (board.tmp / GENERIC).read_text() == f"image {GENERIC}\n"
    assert not board.npu_tmp.joinpath(GENERIC).exists()


@pytest.mark.parametrize("args, out", [
    (["-l"], "KTR3610 VNKA0001-0001 file version 0x00010203\n"
             "KTR3610 file version 0x00000009\n"),
    (["-r"], "bus 0 addr 1 KTR3610 running version 0x00010203\n"
             "bus 1 addr 2 KTR3610 running version 0x00000001\n"),
    (["-l", "-r"], "KTR3610 VNKA0001-0001 file version 0x00010203\n"
                   "bus 0 addr 1 KTR3610 running version 0x00010203\n"
                   "KTR3610 file version 0x00000009\n"
                   "bus 1 addr 2 KTR3610 running version 0x00000001\n"),
])
def test_print_only(board, args, out):
    two_phy_board(board)
    r = board.update(TOOL, *args)
    assert (r.returncode, r.stdout, r.stderr) == (0, out, "")
    # Every variant still asks the flashers for what runs, and flashes nothing.
    assert [line for line in board.log() if line.startswith("npu:")] == [
        "npu:mvl3610burn -b 0 -d 1 -v", "npu:mvl3610burn -b 1 -d 2 -v"]


def test_running_only_needs_no_image(board):
    board.database(phys(("MVL3610", "mdio45:0:1", None)))
    board.phy("mvl3610burn", 0, 1, version="0x01020304")
    r = board.update(TOOL, "-r")
    assert (r.returncode, r.stdout) == (0, "bus 0 addr 1 KTR3610 running version 0x01020304\n")


def test_failed_flash_ends_the_run(board):
    two_phy_board(board, v0="0x00000000")
    board.phy("mvl3610burn", 0, 1, flash_status=3)
    r = board.update(TOOL)
    assert r.returncode == 1
    assert r.stderr == f"{board.bin_dir / TOOL}: Error updating ktr3610 b 0 d 1.\n"
    assert "updated." not in r.stdout
    assert not any("-b 1 -d 2" in line for line in board.log())


def test_npu_unreachable(board):
    two_phy_board(board)
    board.ctl("program", "qel-ssh.sh", "unreachable")
    r = board.update(TOOL, "-l")
    assert r.returncode == 1
    assert r.stderr.endswith(f"{board.bin_dir / TOOL}: Error getting running ktr3610 b 0 d 1 "
                             "version.\n")


@pytest.mark.parametrize("case, keys, running, message", [
    ("not mdio45", {"npu0.phy0.MVL3610": "mdio22:0:1"}, "0x00000000",
     "Error finding ktr3610 in platform database."),
    ("no part number", {"npu0.assembly.partno": ""}, "0x00000000",
     "Error finding ktr3610 associated VNKA in platform database."),
    ("bad part number", {"npu0.assembly.partno": "VNKA00010001"}, "0x00000000", None),
    ("no answer", {}, None, "Error getting running ktr3610 b 0 d 1 version."),
    ("short answer", {}, "0x0001", "Error getting running ktr3610 b 0 d 1 version."),
    ("not hex", {}, "0x0001020g", "Error getting running ktr3610 b 0 d 1 version."),
    ("shell text", {}, "0x`reboot`", "Error getting running ktr3610 b 0 d 1 version."),
])
def test_errors(board, case, keys, running, message):
    board.database(phys(("MVL3610", "mdio45:0:1", None), extra=keys))
    board.image("ktr3610", GENERIC)
    board.phy("mvl3610burn", 0, 1, version=running)
    r = board.update(TOOL)
    assert r.returncode == 1
    if message:
        assert r.stderr.endswith(f"{board.bin_dir / TOOL}: {message}\n")
    else:
        assert r.stderr == "Error with part number format.\n"
    assert r.stdout == ""


def test_no_image(board):
    board.database(phys(("MVL3610", "mdio45:0:1", None)))
    r = board.update(TOOL)
    assert r.returncode == 1
    assert r.stderr.endswith(f"{board.bin_dir / TOOL}: Error getting file ktr3610 version.\n")


@pytest.mark.parametrize("strays, message", [
    # A stray copy sorts ahead of each image: both PHYs still get theirs.
    (["ktr3610_0x00000009-old.hdr", "ktr3610_VNKA0001-0001_0x00010203-old.hdr",
      "ktr3610_VNKA0001-0001_0x0001.hdr"], None),
    # The board's listing holds only strays: no generic image stands in for the board's.
    (["ktr3610_VNKA0001-0001_0x00010203-old.hdr"], "Error getting file ktr3610 version."),
])
def test_listing_lines_that_fail_the_check_are_passed_over(board, strays, message):
    two_phy_board(board, v0="0x00000001")
    for name in strays:
        board.image("ktr3610", name)
    if message:
        (board.fw / "ktr3610" / SPECIFIC).unlink()
    r = board.update(TOOL, "-f")
    if message:
        assert r.returncode == 1
        assert r.stderr.endswith(f"{board.bin_dir / TOOL}: {message}\n")
        return
    assert (r.returncode, r.stderr) == (2, "")
    flashed = [line for line in board.log() if "-f /tmp/" in line]
    assert flashed == [f"qel-ssh.sh 'mvl3610burn -b 0 -d 1 -f /tmp/{SPECIFIC}'",
                       f"npu:mvl3610burn -b 0 -d 1 -f /tmp/{SPECIFIC}",
                       f"qel-ssh.sh 'mvl3610burn -b 1 -d 2 -f /tmp/{GENERIC}'",
                       f"npu:mvl3610burn -b 1 -d 2 -f /tmp/{GENERIC}"]
