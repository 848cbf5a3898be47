"""mvl3610burn against the simulated PHYs: bring-up out of reset, version, flash, failures."""
import os

import pytest

from simboard import SANITIZED

IMAGE_SIZE = 200_000


def test_probe_releases_reset_and_prints_version(board):
    assert board.ctl("phy3610", 1, 0).stdout == "reset=1 running=0x00000000\n"
    p = board.burn("-b", "1", "-d", "0", "-v")
    assert (p.returncode, p.stdout, p.stderr) == (0, "Running version 0x01020304\n", "")
    # The probe found 0xFFFF and released every PHY (mode 1), then polled the identifier.
    assert board.cpld("main", 0x20) & 0x10
    assert not board.cpld("A", 0x11) & 0x4
    trace = board.mdio_trace()
    assert trace[:3] == ["mdio-1 0x00 read45 mmd=1 reg=0x0002 data=0xffff",
                         "mdio-1 0x00 read45 mmd=1 reg=0x0002 data=0x002b",
                         "mdio-1 0x00 read45 mmd=1 reg=0x0003 data=0x0bf1"]
    # The PHY on CPLD A came out of reset too; long options and " %i" forms of the numbers.
    p = board.burn("--bus", " 0x1", "--device", "010", "--version")
    assert (p.returncode, p.stdout) == (0, "Running version 0x01020304\n")


def test_reset_boots_new_flash_contents(board):
    """An image put into the flash (from outside) runs once the PHY went through a reset."""
    board.burn("-r")
    img = board.image("app.hdr", 8192, 0x03000001)
    board.ctl("phy3610", 1, 0, "flash", board.tmp / "app.hdr")
    assert board.burn("-b", "1", "-v").stdout == "Running version 0x01020304\n"
    board.ctl("cpld", "main", 0x20, 0)   # assert the reset: the probe releases it again
    p = board.burn("-b", "1", "-v")
    assert (p.returncode, p.stdout) == (0, "Running version 0x03000001\n")
    assert board.cpld("main", 0x20) == 0x10


def test_version_format(board):
    board.burn("-r")
    board.ctl("phy3610", 1, 0, "version", 0x0a0b000c)
    p = board.burn("-b1", "-v")
    assert p.stdout == "Running version 0x0a0b000c\n"


def test_flash_then_new_version(board):
    img = board.image("app.hdr", IMAGE_SIZE, 0x02030405)
    p = board.burn("-b", "1", "-v", "-f", img)
    assert (p.returncode, p.stdout, p.stderr) == (0, "Running version 0x01020304\n", "")
    p = board.burn("-b", "1", "-v")
    assert p.stdout == "Running version 0x02030405\n"
    dump = board.tmp / "flash.bin"
    board.ctl("phy3610", 1, 0, "dump", dump)
    data = dump.read_bytes()
    assert data[:IMAGE_SIZE] == (board.tmp / "app.hdr").read_bytes()
    assert set(data[IMAGE_SIZE:]) == {0xFF}
    # The other PHY kept its image.
    assert board.burn("-b", "1", "-d", "8", "-v").stdout == "Running version 0x01020304\n"


def test_version_failure_skips_flash(board):
    board.burn("-r")
    board.ctl("phy3610", 1, 0, "force", "1.0xc011", 0)
    board.ctl("phy3610", 1, 0, "force", "1.0xc012", 0)
    img = board.image("app.hdr", 4096, 0x02030405)
    board.clear_trace()
    p = board.burn("-b", "1", "-v", "-f", img)
    assert (p.returncode, p.stdout) == (1, "")
    err = p.stderr.splitlines()
    assert err[0] == "Error with mtdGetFirmwareVersion."
    assert err[1].startswith(f"{board.prog}: Error with print_firmware_version (")
    assert len(err) == 2
    assert not any("reg=0xc02a" in l or "write45" in l and "reg=0xd0f2" in l
                   for l in board.mdio_trace())


def test_sigint_during_flash_changes_nothing(board):
    img = board.image("app.hdr", IMAGE_SIZE, 0x02030405)
    board.burn("-b", "1", "-v")
    board.ctl("fail", "mdio-1", "0x00", 20000, "SIGINT")   # in the middle of the writes
    p = board.burn("-b", "1", "-f", img)
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    assert board.burn("-b", "1", "-v").stdout == "Running version 0x02030405\n"


def flash_error_cases():
    big = 0x60100 + 2   # over the family's flash limit
    return [
        ("missing", None, "flash_firmware: Error opening file /tmp/none.hdr\n"),
        ("empty", b"", "flash_firmware: Error reading file.\n"),
        ("too big", big, "flash_firmware: Error with mtdUpdateFlashImage.\n"),
        ("pipe", "pipe", "flash_firmware: Error reading file.\n"),
        ("over 4 GiB", "sparse", "flash_firmware: Error reading file.\n"),
        ("verify fails", "verify", "flash_firmware: Error with mtdUpdateFlashImage.\n"),
        ("RAM write fails", "ramfail", "flash_firmware: Error with mtdUpdateFlashImage.\n"),
    ]


@pytest.mark.parametrize("name,content,out", flash_error_cases(), ids=[c[0] for c in flash_error_cases()])
def test_flash_errors(board, name, content, out):
    path = "/tmp/none.hdr"
    cmd = [board.prog, "-b", "1", "-f", path]
    if isinstance(content, bytes):
        (board.tmp / "none.hdr").write_bytes(content)
    elif isinstance(content, int):
        path = board.image("big.hdr", content, 0x02030405)
        cmd[-1] = path
    elif content == "pipe":
        img = board.image("app.hdr", IMAGE_SIZE, 0x02030405)
        cmd = ["sh", "-c", f"cat {img} | {board.prog} -b 1 -f /dev/stdin"]
    elif content == "sparse":
        with open(board.tmp / "none.hdr", "wb") as f:
            f.truncate((1 << 32) + 2)   # would be 2 bytes when cut to 32 bits
    elif content in ("verify", "ramfail"):
        cmd[-1] = board.image("app.hdr", IMAGE_SIZE, 0x02030405)
        board.burn("-b", "1", "-v")
        if content == "verify":
            board.ctl("phy3610", 1, 0, "status", 7, 1, 0x400)
        else:
            board.ctl("phy3610", 1, 0, "fail", "3.0xd0f2", "write", 100)
    p = board.run(*cmd, check=False)
    assert p.returncode == 1
    assert p.stdout == out
    assert p.stderr.startswith(f"{board.prog}: Error with aqr_load_firmware (")
    if content not in ("verify", "ramfail"):
        # Nothing reached the flash: the PHY runs its old image.
        assert not any("reg=0xc02a" in l for l in board.mdio_trace())
        assert board.burn("-b", "1", "-v").stdout == "Running version 0x01020304\n"


@pytest.mark.skipif(SANITIZED, reason="ASan's shadow memory needs more address space than the limit")
def test_oversized_file_is_refused_before_it_is_read(board):
    # A 1 GiB file under a 256 MiB address-space limit: reading it first would fail on malloc.
    with open(board.tmp / "huge.hdr", "wb") as f:
        f.truncate(1 << 30)
    p = board.sh(f"ulimit -v 262144; exec {board.prog} -b 1 -f /tmp/huge.hdr", check=False)
    assert p.returncode == 1
    assert p.stdout == "flash_firmware: Error with mtdUpdateFlashImage.\n"
    assert not any("reg=0xc02a" in l for l in board.mdio_trace())


@pytest.mark.parametrize("args,first", [
    (["-b", "6", "-v"], "Error opening mdio handle. "),
    (["-b", "-1", "-v"], "Error opening mdio handle. "),
])
def test_open_errors(board, args, first):
    p = board.burn(*args)
    err = p.stderr.splitlines()
    assert p.returncode == 1 and p.stdout == ""
    assert err[0].startswith(first) and err[0].endswith(".")
    assert err[1:] == [f"{board.prog}: Error with open_mvl3610_device"]
