"""qel-gpy241-update: one PHY per four-port chip, local mode decided per PHY's module."""
from fwboard import phys

TOOL = "qel-gpy241-update"


def chip_board(board):
    """A four-port chip at addresses 0-3 of bus 2 on the base board (remote), and one more
    chip at address 4 on the module of slot B (a host-side module)."""
    board.database(phys(*[("GPY241", f"mdio45:2:{a}", None) for a in range(4)],
                        ("GPY241", "mdio45:2:4", {"mod": "B"}),
                        extra={"npu0.slotB.assembly.partno": "VNKA0004-0002"}))
    board.image("gpy241", "gpy241_VNKA0001-0001_0x000000000002.bin")
    board.image("gpy241", "gpy241_0x000000000003.bin")
    for a in range(5):
        board.phy("gpy241burn", 2, a, version="0x000000000001")


def test_one_phy_per_chip_each_in_its_own_mode(board):
    chip_board(board)
    r = board.update(TOOL)
    assert r.stderr == ""
    assert r.stdout == ("\nUpdating GPY241 PHY at b 2 d 0 to gpy241_VNKA0001-0001_0x000000000002.bin\n"
                        "Traffic WILL be disrupted on the GPY241 ports.\n"
                        "\nUpdating GPY241 PHY at b 2 d 4 to gpy241_0x000000000003.bin\n"
                        "Traffic WILL be disrupted on the GPY241 ports.\n"
                        "2 gpy241 updated.\n")
    assert r.returncode == 2
    assert board.log() == [
        "qel-ssh.sh 'gpy241burn -b 2 -d 0 -v'",
        "npu:gpy241burn -b 2 -d 0 -v",
        "qel-scp-to.sh gpy241_VNKA0001-0001_0x000000000002.bin",
        "qel-ssh.sh 'gpy241burn -b 2 -d 0 -f /tmp/gpy241_VNKA0001-0001_0x000000000002.bin'",
        "npu:gpy241burn -b 2 -d 0 -f /tmp/gpy241_VNKA0001-0001_0x000000000002.bin",
        "gpy241burn -b 2 -d 4 -v",
        "gpy241burn -b 2 -d 4 -f /tmp/gpy241_0x000000000003.bin",
    ]
    assert (board.tmp / "gpy241_0x000000000003.bin").is_file()


def test_file_versions(board):
    chip_board(board)
    r = board.update(TOOL, "-l")
    assert (r.returncode, r.stdout) == (0, "GPY241 VNKA0001-0001 file version 0x000000000002\n"
                                           "GPY241 file version 0x000000000003\n")


def test_bad_address_is_found_before_the_chip_filter(board):
    board.database(phys(("GPY241", "mdio45:2:0", None), ("GPY241", "mdio45:2", None)))
    board.image("gpy241", "gpy241_0x000000000003.bin")
    board.phy("gpy241burn", 2, 0, version="0x000000000003")
    r = board.update(TOOL)
    assert r.returncode == 1
    assert r.stderr == f"{board.bin_dir / TOOL}: Error finding gpy241 in platform database.\n"


def test_missing_module_part_number(board):
    board.database(phys(("GPY241", "mdio45:2:0", {"mod": "C"})))
    r = board.update(TOOL)
    assert (r.returncode, r.stderr) == (1, "Error with part number format.\n")


def test_failed_flash(board):
    chip_board(board)
    board.phy("gpy241burn", 2, 0, flash_status=1)
    r = board.update(TOOL)
    assert r.returncode == 1
    assert r.stderr == f"{board.bin_dir / TOOL}: Error updating gpy241 b 2 d 0.\n"
    assert "updated." not in r.stdout
