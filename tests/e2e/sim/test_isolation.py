"""What a program under `boardsim run` sees of the machine: the board's own /tmp, /run,
/dev and files, the board's sysfs entries, a /dev/log that keeps messages, and no ports."""
import os
import textwrap

from simboard import boardsim

IOPERM = textwrap.dedent("""
    import ctypes, errno
    libc = ctypes.CDLL(None, use_errno=True)
    r = libc.ioperm(0x80, 1, 1)
    print(r, errno.errorcode.get(ctypes.get_errno(), 0))
    """)


def test_tmp_is_the_boards_and_the_machine_is_out_of_reach(make_board, tmp_path):
    b = make_board()
    marker = f"boardsim-marker-{os.getpid()}"
    b.sh(f"echo inside > /tmp/{marker}")
    assert not os.path.exists(f"/tmp/{marker}")
    assert (b.tmp / marker).read_text() == "inside\n"
    # A later run sees what an earlier one left.
    assert b.run("cat", f"/tmp/{marker}").stdout == "inside\n"

    # Without the shim, port access is refused for lack of CAP_SYS_RAWIO (kernels built
    # without port access at all refuse it with ENOSYS, inside and outside alike).
    p = b.run("env", "-u", "LD_PRELOAD", "python3", "-c", IOPERM)
    assert p.stdout.split() in (["-1", "EPERM"], ["-1", "ENOSYS"])
    status = b.run("cat", "/proc/self/status").stdout
    bounding = int(next(l for l in status.splitlines() if l.startswith("CapBnd")).split()[1], 16)
    assert not bounding & (1 << 17)  # CAP_SYS_RAWIO
    p = b.sh("ls /dev/port /dev/i2c-8 /dev/vda 2>&1; test -c /dev/mem || echo board-mem")
    assert p.stdout.count("No such file or directory") == 3
    assert "board-mem" in p.stdout  # the board's /dev/mem stands in for the real one


def test_board_files_sysfs_and_syslog(make_board):
    b = make_board()
    assert "Tovrak Appliance OS" in b.run("cat", "/etc/os-release").stdout
    # /dev/mtd1 is a plain file of the board: writes stay in the board.
    b.sh("printf 'qlm0=xfi\\n' | dd of=/dev/mtd1 conv=notrunc status=none")
    mtd = (b.path / "files/dev/mtd1").read_bytes()
    assert mtd[:11] == b"qlm0=xfi\ni\n" and mtd[11:] == b"\xff" * (65536 - 11)
    b.sh("echo 'k=v' > /opt/tovrak/plt/X.txt")
    assert (b.path / "files/opt/tovrak/plt/X.txt").exists()

    out = b.sh("realpath /sys/class/net/eth0 /sys/class/net/usb0 "
               "/sys/bus/pci/devices/0000:06:00.0/port_association; "
               "cat /sys/class/net/eth0/address /sys/class/net/eth0/addr_assign_type "
               "/sys/class/net/eth0/speed /sys/bus/usb/devices/1-1/idProduct; "
               "ls /sys/class/net; head -c 26 /sys/block/sda/stat; echo").stdout.split()
    assert out == [
        "/sys/devices/pci0000:00/0000:05:00.0/net/eth0",
        "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/net/usb0",
        "/sys/devices/pci0000:00/0000:06:00.0/port_association",
        "00:1b:c5:10:20:01", "0", "2500", "00de",
        "eth0", "eth1", "usb0",
        "1000", "0", "20000",
    ]

    b.run("logger", "-t", "qel-test", "-p", "user.err", "something broke")
    log = "\n".join(b.syslog())
    assert log.startswith("<11>") and "qel-test: something broke" in log


def test_unprivileged_user_runs_as_itself_on_the_board(make_board):
    import pathlib
    import shutil
    import tempfile
    import pytest
    if os.getuid() != 0 or not shutil.which("setpriv"):
        pytest.skip("needs root to switch to an unprivileged user")
    # pytest's own temporary tree is private to root; this one is given to the user.
    base = pathlib.Path(tempfile.mkdtemp(prefix="boardsim-"))
    try:
        b = make_board(base=base)
        for p in [base, *base.rglob("*")]:
            os.lchown(p, 65534, 65534)
        b.run_prefix = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        p = b.sh("id -u; i2cget -y 0 0x57 2; echo x > /tmp/f", check=False)
        if p.returncode == 126 or "Permission denied" in p.stderr:
            pytest.skip("the build tree is not reachable for an unprivileged user")
        assert p.returncode == 0, p.stderr
        assert p.stdout.split() == ["65534", "0x49"]
        assert (b.path / "tmp/f").stat().st_uid == 65534
    finally:
        shutil.rmtree(base)


def test_init_leaves_foreign_folders_alone(tmp_path, source_dir):
    (tmp_path / "mine" / "tmp").mkdir(parents=True)
    (tmp_path / "mine" / "tmp" / "keep").write_text("x")
    p = boardsim("init", tmp_path / "mine", source_dir / "sim/boards/default.yaml", check=False)
    assert p.returncode == 1 and "not touching it" in p.stderr
    assert (tmp_path / "mine" / "tmp" / "keep").read_text() == "x"
