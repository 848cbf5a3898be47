"""The probe's bounded waits (about 5 s each): a wrong identifier and a PHY whose firmware
never shows that it started."""
import time


def test_wrong_identifier(board):
    board.burn("-r")
    board.ctl("phy3610", 1, 0, "force", "1.3", 0x0c01)   # revision nibble ignored: 0x0c00
    img = board.image("app.hdr", 4096, 0x02030405)
    t = time.monotonic()
    p = board.burn("-b", "1", "-v", "-f", img)
    assert 4.5 < time.monotonic() - t < 10
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr == ("Unexpected PHY Device ID 0x2b0c00\nError with probe 1 0\n"
                        f"{board.prog}: Error with open_mvl3610_device\n")
    reads = [l for l in board.mdio_trace() if "reg=0x0003" in l]
    assert len(reads) == 50


def test_firmware_never_started(board):
    board.burn("-r")
    board.ctl("phy3610", 1, 0, "force", "1.0xc050", 0)
    t = time.monotonic()
    p = board.burn("-b", "1", "-v")
    assert 4.5 < time.monotonic() - t < 10
    assert (p.returncode, p.stdout, p.stderr) == (0, "Running version 0x01020304\n", "")
    assert len([l for l in board.mdio_trace() if "reg=0xc050" in l]) >= 50
