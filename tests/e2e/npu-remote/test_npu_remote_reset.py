"""npu-remote-reset end to end against simulated NPUs on a simulated PCI bus."""
import os
import re
import stat
import time

import pytest

from npuboard import (BAR_CTL_P2, BOOT_CTL, CORE_POWER, CORE_RESET, CTL_STREAM_P2, RST_SOFT_RST,
                      cn83xx)

USAGE = ("Usage: npu-remote-reset [options]\n"
         "Options:\n"
         "  --wait=n:  Wait n seconds before polling for bootloader completion.\n"
         "             If 0, then don't wait at all. (Default is {} seconds)\n"
         " --h or -h:  print this usage message\n")
VERSION = "SDK version: 1.1\n"


def stamps_out(text):
    return re.sub(r"\d\d-\d\d \d\d:\d\d:\d\d:", "STAMP:", text)


@pytest.mark.parametrize("args, out, complaint", [
    (["-h"], USAGE.format(4) + VERSION, ""),
    (["--help"], USAGE.format(4), ""),
    (["-v"], VERSION, ""),
    (["--version"], VERSION, ""),
    (["-x"], USAGE.format(4) + VERSION, "invalid option -- 'x'"),
    (["--wait=7", "--help"], USAGE.format(7), ""),
    (["--wait=-1"], USAGE.format(4), ""),
    (["--wait"], USAGE.format(4) + VERSION, "requires an argument"),
])
def test_usage_and_version_exit_255(board, args, out, complaint):
    cn83xx(board)
    r = board.reset(*args)
    assert (r.returncode, r.stdout) == (255, out)
    assert complaint in r.stderr
    assert board.trace() == [] and board.lock_files() == []


ILLEGAL = ("\33[31mSTAMP: Illegal OcteonTX remote protocol\n\33[0m"
           "\33[0mSTAMP:     Valid protocols for ZIRU_REMOTE_PROTOCOL are:\n\33[0m"
           "\33[0mSTAMP:         PCIE:<device> - Use PCI/PCIe for <device> (0 is the first Vuvaza)\n\33[0m"
           "\33[0mSTAMP:         PCI:<device> - Use PCI/PCIe for <device> (0 is the first OcteonTX)\n\33[0m"
           "\33[0mSTAMP:         LINUX - Assume Linux userspace native with direct access\n\33[0m"
           "\33[0mSTAMP:         GDB:<name>,<tcp_port> - Use GDB remote protocol to communicate with OcteonTX.\n\33[0m")
LINUX_REFUSAL = ("\33[31mSTAMP: LINUX remote protocol is only supported when running natively "
                 "on OcteonTX\n\33[0m")


@pytest.mark.parametrize("protocol, status, out, lock", [
    (None, 0, "", "ziru-remote-lock-PCI"),
    ("pci:0", 0, "", "ziru-remote-lock-pci:0"),
    ("PCIX", 0, "", "ziru-remote-lock-PCIX"),
    ("bogus", 255, ILLEGAL, None),
    ("LINUX:0", 255, ILLEGAL, None),
    ("linux:1", 255, ILLEGAL, None),
    ("linux", 255, LINUX_REFUSAL, None),
    ("LINUX", 255, LINUX_REFUSAL, None),
])
def test_protocol_choice(board, protocol, status, out, lock):
    cn83xx(board)
    env = {"ZIRU_REMOTE_PROTOCOL": protocol} if protocol else {}
    r = board.reset("--wait=0", env=env)
    assert (r.returncode, stamps_out(r.stdout)) == (status, out)
    assert board.lock_files() == ([lock] if lock else [])
    assert bool(board.trace("reset")) == (status == 0)


def csr_writes(board):
    return [tuple(l.split()[3:]) for l in board.trace("csr") if l.split()[2] == "write"]


SSDR = "0x830000040008"


def secure_fixup(word_after):
    # Stream 0x45 and 0x65: one 32-bit read-modify-write each of the SMMU 0 SSDR words 2 and 3.
    return [(SSDR, f"0x{word_after:016x}", "mask", "0xf0"),
            (SSDR, f"0x{word_after:016x}", "mask", "0x0f")]


@pytest.mark.parametrize("core_reset_after, started", [
    (0xFFFFFF, True),    # every core held in reset: core 0 is powered up and released
    (0xFFFFFE, False),   # core 0 already runs: no core control at all
])
def test_reset_sequence(board, core_reset_after, started):
    d = cn83xx(board)
    board.model(f"after-reset 0x{CORE_RESET:x} 0x{core_reset_after:x}")
    r = board.reset("--wait=0")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")

    w = lambda a, v: (f"0x{a:012x}", f"0x{v:016x}")
    expected = ([(SSDR, "0x0000002000000000", "mask", "0xf0"),
                 (SSDR, "0x0000002000000020", "mask", "0x0f"),
                 w(BAR_CTL_P2, 0x9),                 # open: BAR_CTL bit 3 set
                 w(BOOT_CTL, 0xF0C),                 # remote boot cleared, other bits kept
                 w(RST_SOFT_RST, 1)]
                + secure_fixup(0x2000000020)
                + ([w(CORE_POWER, 0xFFFFF0), w(CORE_RESET, 0xFFFFFE)] if started else [])
                + secure_fixup(0x2000000020)         # close: secure streams back to default
                + [w(BAR_CTL_P2, 0x1)])              # close: BAR_CTL restored
    assert csr_writes(board) == expected
    assert board.trace("reset") == ["npu@0x20000000000 reset remote-boot=0"]

    lock = board.tmp / "ziru-remote-lock-PCI"
    st = lock.lstat()
    assert stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600
    config = (d / "config").read_bytes()
    assert config[4] & 6 == 6  # memory space and bus master on


def test_bars_are_restored_from_libpci(board):
    d = cn83xx(board, config_bars=False)
    r = board.reset("--wait=0", env={"ZIRU_REMOTE_DEBUG": "257"})
    assert r.returncode == 0
    out = stamps_out(r.stdout)
    assert "STAMP: Rewriting BAR 0 (0 2000000000c)\n" in out
    assert "STAMP: Rewriting BAR 2 (0 2002000000c)\n" in out
    config = (d / "config").read_bytes()
    bars = [int.from_bytes(config[0x10 + 8 * i:0x18 + 8 * i], "little") for i in range(3)]
    assert bars == [0x2000000000C, 0x2001000000C, 0x2002000000C]


def test_rewrites_only_bars_that_differ(board):
    cn83xx(board)
    r = board.reset("--wait=0", env={"ZIRU_REMOTE_DEBUG": "257"})
    assert r.returncode == 0 and "Rewriting" not in r.stdout


NPUS = 22


@pytest.mark.parametrize("protocol, device_env, skipped", [
    ("PCI:2", None, 2),
    ("PCI:2", "25", 20),   # clamped to 20
    ("PCI:2", "-3", 0),    # clamped to 0
    ("PCI:21", None, 21),  # the string's index is not clamped
])
def test_device_index(board, protocol, device_env, skipped):
    board.add_device("0000:00:1f.0", 0xA0F8, bar0=(0x1000000, 0x100000))     # not an NPU
    board.add_device("0000:00:1e.0", 0xA300, vendor=0x8086, bar0=(0x2000000, 0x100000))
    cn83xx(board)
    for i in range(1, NPUS):
        board.add_npu(slot=f"0000:{i + 1:02x}:00.0", index=i)
    env = {"ZIRU_REMOTE_PROTOCOL": protocol, "ZIRU_REMOTE_DEBUG": "257"}
    if device_env:
        env["RAZU_PCI_DEVICE"] = device_env
    r = board.reset("--wait=0", env=env)
    assert r.returncode == 0, r.stdout
    assert r.stdout.count("Looking for the next OcteonTX device\n") == skipped
    assert "PCI ID 0x177da0f8 not recognized\n" in r.stdout
    assert "8086" not in r.stdout
    found = re.findall(r"PCI ID 0x177da300 is an OcteonTX\. BAR0=0x([0-9a-f]+)c\[", r.stdout)
    assert len(found) == skipped + 1
    assert [l.split()[0] for l in board.trace("reset")] == [f"npu@0x{found[-1]}0"]


def test_no_device_fails_the_open(board):
    cn83xx(board)
    r = board.reset("--wait=0", env={"RAZU_PCI_DEVICE": "1"})
    assert (r.returncode, r.stdout) == (255, "")
    assert board.trace("csr") == []


@pytest.mark.parametrize("model_lines, name", [
    (["mac-number 0x5"], "PEMX_BAR1_INDEXX"),         # port 5 does not exist on a CN83xx
    (["csr 0x87a008000d00 0x430f0a21"], "PEMX_CTL_STREAM"),  # a CN81xx has no stream register
])
def test_unresolvable_register_ends_with_status_1(board, model_lines, name):
    cn83xx(board)
    board.model(*model_lines)
    r = board.reset("--wait=0")
    assert (r.returncode, r.stdout) == (1, "")
    assert r.stderr == f"Error retrieving register '{name}' address\n"
    assert board.trace("reset") == []


@pytest.mark.parametrize("kind", ["symlink", "dangling", "directory", "fifo", "foreign"])
def test_lock_file_must_be_a_regular_file_of_our_own(board, kind):
    cn83xx(board)
    board.setup()
    lock = board.tmp / "ziru-remote-lock-PCI"
    target = board.tmp / "victim"   # /tmp/victim inside the run
    if kind == "symlink":
        target.write_text("keep\n")
        lock.symlink_to("victim")
    elif kind == "dangling":
        lock.symlink_to("victim")
    elif kind == "directory":
        lock.mkdir()
    elif kind == "fifo":
        os.mkfifo(lock)
    else:   # another user's file, which that user could keep locked
        lock.write_text("")
        os.chown(lock, 65534, 65534)
    r = board.reset("--wait=0")
    assert r.returncode == 1
    assert "/tmp/ziru-remote-lock-PCI\33[0m: " in r.stdout
    assert board.trace("csr") == []
    if kind == "symlink":
        assert target.read_text() == "keep\n"
    if kind == "dangling":
        assert not target.exists()


def test_protocol_string_cannot_leave_tmp(board):
    cn83xx(board)
    r = board.reset("--wait=0", env={"ZIRU_REMOTE_PROTOCOL": "PCI:0/../../x"})
    assert r.returncode == 1
    assert "/tmp/ziru-remote-lock-PCI:0/../../x\33[0m: Invalid argument\n" in r.stdout
    assert board.trace("csr") == []


def test_wait_takes_base_prefixes(board):
    cn83xx(board)
    start = time.monotonic()
    r = board.reset("--wait=0x1")
    assert r.returncode == 0
    assert time.monotonic() - start >= 1.0


def test_debug_levels(board):
    cn83xx(board)
    r = board.reset("--wait=0", env={"ZIRU_REMOTE_DEBUG": "259"})
    assert r.returncode == 0
    out = stamps_out(r.stdout)
    assert "\33[" not in out
    assert "STAMP: Called razu_remote_close()\n" in out
    assert "STAMP:   Called razu_remote_unmap(" in out      # one level deeper
    assert "STAMP: Detected MIDR 430f0a31\n" in out
    assert "STAMP: PCIe port index 2\n" in out

    r = board.reset("--wait=0", env={"ZIRU_REMOTE_DEBUG": "2"})
    out = stamps_out(r.stdout)
    assert ("\33[33mSTAMP: Function Timing         Calls  Total(us)   Avg(us)   Min(us)   Max(us)\n"
            "\33[0m") in out
    rows = re.findall(r"\x1b\[33mSTAMP: (.{20}) +(\d+) +\d+ +\d+ +(\d+) +\d+\n\x1b\[0m", out)
    assert [name.strip() for name, _, _ in rows] == [
        "Open", "Close", "Read CSR", "Write CSR", "Read CSR32", "Write CSR32", "Read memory",
        "Write memory", "Get model", "Start cores", "Stop cores", "Get running cores",
        "Get core state", "Set core state", "Lock", "Unlock", "Reset", "Read CPU register",
        "Write CPU register", "Get sample"]
    never = {name.strip(): (calls, low) for name, calls, low in rows}
    assert never["Get core state"] == ("0", "0") and never["Read memory"] == ("0", "0")
    assert never["Open"][0] == "1" and never["Reset"][0] == "1"
    assert "Called" not in r.stdout


def test_reset_sequence_on_tx2(board):
    board.add_npu(device=0xB200)
    bar_ctl = 0x8E0000000168 + 1 * 0x1000000000   # port 1
    w1s = 0x87E006001810
    board.model(
        "family tx2", "mac-number 0x1",
        f"csr 0x{0x87A008000D00:x} 0x430f0b21",
        f"csr 0x{BOOT_CTL:x} 0x2",
        f"csr 0x{bar_ctl:x} 0x0",
        f"after-reset 0x{CORE_RESET:x} 0xfffffffff",
        f"after-reset 0x{CORE_POWER:x} 0x0",
    )
    r = board.reset("--wait=0")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    w = lambda a, v: (f"0x{a:012x}", f"0x{v:016x}")
    # No secure-stream fix-up on TX2; BAR_CTL takes bit 31 with bit 3; every core leaves reset.
    assert csr_writes(board) == [w(bar_ctl, 0x80000008), w(BOOT_CTL, 0x0), w(w1s, 1),
                                 w(CORE_RESET, 0x0), w(bar_ctl, 0x0)]
    assert board.trace("reset") == ["npu@0x20000000000 reset remote-boot=0"]
