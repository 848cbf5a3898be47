"""Names from the firmware folder and answers of the flashers reach root shells, on the host
and again on the NPU: nothing in them may run, and no step may run in the wrong place."""
import pytest

from fwboard import phys

TOOL = "qel-ktr3610-update"
GENERIC = "ktr3610_0x00000009.hdr"


def ktr_board(board, partno="VNKA0001-0001"):
    board.database(phys(("MVL3610", "mdio45:0:1", None), partno=partno))
    board.phy("mvl3610burn", 0, 1, version="0x00000001")


def nothing_flashed(board):
    return not any(" -f " in line for line in board.log())


@pytest.mark.parametrize("name", [
    "ktr3610_0x`touch${IFS}pwned`.hdr",
    "ktr3610_0x$(touch pwned).hdr",
    "ktr3610_0x00010203;touch pwned;.hdr",
    "ktr3610_0x00010203 -o.hdr",
    "ktr3610_VNKA0001-0001_0x0001$(touch pwned).hdr",   # board-specific: no fallback
    "ktr3610_VNKA0001-0001_0x00010203$(touch pwned).hdr",
])
def test_image_name_with_shell_text(board, name):
    ktr_board(board)
    board.image("ktr3610", name)
    if "VNKA" in name:
        board.image("ktr3610", GENERIC)
    r = board.update(TOOL)
    assert r.returncode == 1
    assert r.stderr.endswith(f"{board.bin_dir / TOOL}: Error getting file ktr3610 version.\n")
    assert nothing_flashed(board)
    assert not list(board.root.rglob("pwned"))


def test_failed_cd_stops_the_command(board):
    # An image in the working directory must not stand in for the missing firmware folder.
    ktr_board(board)
    cwd = board.root / "elsewhere"
    cwd.mkdir()
    (cwd / GENERIC).write_text("stray\n")
    r = board.update(TOOL, cwd=cwd, TOVRAK_FW_DIR=str(board.root / "missing"))
    assert r.returncode == 1
    assert r.stderr.endswith("Error getting file ktr3610 version.\n")
    assert nothing_flashed(board)


SPECIFIC = "ktr3610_VNKA0001-0001_0x00010203.hdr"


@pytest.mark.parametrize("dir_len, image, message, log", [
    # The folder fits the generic listing but not the board-specific one.
    (310, GENERIC, "Error getting file ktr3610 version.", []),
    # Both listings fit, the copy of the board's image does not: cut short, it would copy
    # something else.
    (300, SPECIFIC, "Error updating ktr3610 b 0 d 1.",
     ["qel-ssh.sh 'mvl3610burn -b 0 -d 1 -v'", "npu:mvl3610burn -b 0 -d 1 -v"]),
])
def test_command_too_long_for_its_buffer(board, dir_len, image, message, log):
    ktr_board(board)
    fw = board.root / "f"
    while len(str(fw / "ktr3610")) < dir_len:
        fw = fw / ("d" * min(200, dir_len - len(str(fw / "ktr3610"))))
    (fw / "ktr3610").mkdir(parents=True)
    (fw / "ktr3610" / image).write_text("image\n")
    r = board.update(TOOL, TOVRAK_FW_DIR=str(fw))
    assert r.returncode == 1
    assert r.stderr == f"{board.bin_dir / TOOL}: {message}\n"
    assert board.log() == log


# cp stand-ins for what can happen between clearing the destination and the copy.
RACING_CP = {
    # Someone plants a link at the destination in the instant before cp opens it.
    "link planted": 'ln -s "$VICTIM" /tmp/%s\nexec /bin/cp "$@"\n' % GENERIC,
    # The copy leaves nothing behind, so a link planted before the flash would be read.
    "nothing copied": "exit 0\n",
}


@pytest.mark.parametrize("case, status", [("link planted", 2), ("nothing copied", 1)])
def test_local_copy_race(board, case, status):
    ktr_board(board, partno="VNKA0004-0001")
    board.image("ktr3610", GENERIC)
    victim = board.root / "victim"
    victim.write_text("precious\n")
    cp = board.host_bin / "cp"
    cp.write_text("#!/bin/sh\n" + RACING_CP[case])
    cp.chmod(0o755)
    r = board.update(TOOL, "-f", VICTIM=str(victim))
    assert victim.read_text() == "precious\n"
    assert r.returncode == status, r.stderr
    if status == 2:
        dest = board.tmp / GENERIC
        assert not dest.is_symlink() and dest.read_text() == f"image {GENERIC}\n"
    else:
        assert r.stderr == f"{board.bin_dir / TOOL}: Error updating ktr3610 b 0 d 1.\n"
        assert nothing_flashed(board)


def test_local_copy_refuses_what_it_cannot_remove(board):
    ktr_board(board, partno="VNKA0004-0001")
    board.image("ktr3610", GENERIC)
    planted = board.tmp / GENERIC
    planted.mkdir()
    (planted / "x").touch()
    r = board.update(TOOL, "-f")
    assert r.returncode == 1
    assert r.stderr == f"{board.bin_dir / TOOL}: Error updating ktr3610 b 0 d 1.\n"
    assert nothing_flashed(board)
