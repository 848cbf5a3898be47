"""qel-aqr-update: model query, per-model images and counts, the firmware-key PHY, always on
the NPU."""
from fwboard import phys

TOOL = "qel-aqr-update"
V_OLD = "0x000000000000000001"
V412 = "0x000000000000000412"
V415 = "0x000000000000000415"


def aqr_board(board):
    # The board's part number would mean local mode for the other updaters.
    board.database(phys(("AQR412", "mdio45:3:0", None),   # answers it is a 415
                        ("AQR412", "mdio45:3:1", None),   # second port of the chip
                        ("AQR415", "mdio45:3:4", None),
                        ("AQR412", "mdio45:3:8", None),   # gives an unreadable model
                        partno="VNKA0004-0001",
                        extra={"npu0.firmware.AQR412": "mdio45:4:1"}))
    board.image("aqr415c", f"aqr415c_VNKA0004-0001_{V415}.cld")
    board.image("aqr412c", f"aqr412c_{V412}.cld")
    board.phy("aqrburn", 3, 0, version=V_OLD, model="415")
    board.phy("aqrburn", 3, 4, version=V_OLD)
    board.phy("aqrburn", 3, 8, version=V_OLD, model="unknown")
    board.phy("aqrburn", 4, 1, version=V_OLD, model="412", flash_status=1)


def test_models_and_firmware_key(board):
    aqr_board(board)
    r = board.update(TOOL)
    assert r.stderr == ""
    s415 = f"aqr415c_VNKA0004-0001_{V415}.cld"
    g412 = f"aqr412c_{V412}.cld"
    assert r.stdout == (f"\nUpdating aqr415c at b 3 d 0 to {s415}\n"
                        f"\nUpdating aqr415c at b 3 d 4 to {s415}\n"
                        f"\nUpdating aqr412c at b 3 d 8 to {g412}\n"
                        f"\nUpdating aqr412c at b 4 d 1 to {g412}\n"
                        "2 aqr412c updated.\n"
                        "2 aqr415c updated.\n")
    # A flash that fails still counts and the run ends well: the caller decides on a restart.
    assert r.returncode == 0
    assert [line for line in board.log() if not line.startswith("npu:")] == [
        "qel-ssh.sh 'aqrburn -b 3 -d 0 -m'",
        "qel-ssh.sh 'aqrburn -b 3 -d 0 -v'",
        f"qel-scp-to.sh {s415}",
        f"qel-ssh.sh 'aqrburn -b 3 -d 0 -f /tmp/{s415}'",
        "qel-ssh.sh 'aqrburn -b 3 -d 4 -v'",
        f"qel-scp-to.sh {s415}",
        f"qel-ssh.sh 'aqrburn -b 3 -d 4 -f /tmp/{s415}'",
        "qel-ssh.sh 'aqrburn -b 3 -d 8 -m'",
        "qel-ssh.sh 'aqrburn -b 3 -d 8 -v'",
        f"qel-scp-to.sh {g412}",
        f"qel-ssh.sh 'aqrburn -b 3 -d 8 -f /tmp/{g412}'",
        "qel-ssh.sh 'aqrburn -b 4 -d 1 -m'",
        "qel-ssh.sh 'aqrburn -b 4 -d 1 -v'",
        f"qel-scp-to.sh {g412}",
        f"qel-ssh.sh 'aqrburn -b 4 -d 1 -f /tmp/{g412}'",
    ]
    assert (board.npu_tmp / s415).is_file() and (board.npu_tmp / g412).is_file()


def test_print_versions(board):
    aqr_board(board)
    r = board.update(TOOL, "-l", "-r")
    assert r.returncode == 0
    assert r.stdout == (f"AQR415 VNKA0004-0001 file version {V415}\n"
                        f"bus 3 addr 0 AQR running version {V_OLD}\n"
                        f"AQR415 VNKA0004-0001 file version {V415}\n"
                        f"bus 3 addr 4 AQR running version {V_OLD}\n"
                        f"AQR412 file version {V412}\n"
                        f"bus 3 addr 8 AQR running version {V_OLD}\n"
                        f"AQR412 file version {V412}\n"
                        f"bus 4 addr 1 AQR running version {V_OLD}\n")


def test_firmware_key_alone_takes_the_board_part_number(board):
    board.database(phys(("AQR415", "mdio45:3:0", {"mod": "A"}),
                        extra={"npu0.firmware.AQR415": "mdio45:5:3",
                               "npu0.slotA.assembly.partno": "VNKA0007-0001"}))
    board.image("aqr415c", f"aqr415c_VNKA0001-0001_{V415}.cld")
    board.image("aqr415c", f"aqr415c_{V412}.cld")
    board.phy("aqrburn", 3, 0, version=V412)
    board.phy("aqrburn", 5, 3, version=V415)
    r = board.update(TOOL)
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == "0 aqr412c updated.\n0 aqr415c updated.\n"


def test_errors(board):
    cases = [
        ({"npu0.phy0.AQR415": "mdio45:3"}, "Error finding aqr phy in platform database."),
        ({"npu0.phy0.AQR415": "mdio45:3:0", "npu0.assembly.partno": ""},
         "Error finding aqr415 associated VNKA in platform database."),
        ({"npu0.phy0.AQR415": "mdio45:3:0"}, "Error getting file aqr415 version."),
        ({"npu0.phy0.AQR412": "mdio45:3:0"}, "Error getting file aqr412 version."),
    ]
    for keys, message in cases:
        board.database(phys((None, None, None), extra=keys))
        r = board.update(TOOL)
        assert r.returncode == 1, keys
        assert r.stderr.endswith(f"{board.bin_dir / TOOL}: {message}\n"), keys
        assert r.stdout == ""
    board.image("aqr412c", f"aqr412c_{V412}.cld")
    r = board.update(TOOL)
    assert r.stderr.endswith(f"{board.bin_dir / TOOL}: Error getting running aqr412 b 3 d 0 "
                             "version.\n")
