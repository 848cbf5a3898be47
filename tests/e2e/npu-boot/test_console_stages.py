"""npu-console: its command line, and reaching the shell from each boot stage of the NPU."""
import subprocess

import pytest

USAGE = ("Usage: {prog} [options]\n\nOptions:\n"
         "  -1           Change to boot from partition 1.\n"
         "  -2           Change to boot from partition 2.\n"
         "  -3           Change to boot from partition 3.\n"
         "  -d           Turn on command debugging.\n"
         "  -v           Print version information.\n"
         "  -h           Display this help information.\n\n")


@pytest.mark.parametrize("args, status, err", [
    (["--help"], 0, ""),
    (["-h"], 1, "{prog}: invalid option -- 'h'\n"),
    (["--part4"], 1, "{prog}: unrecognized option '--part4'\n"),
])
def test_help(bin_dir, args, status, err):
    prog = str(bin_dir / "npu-console")
    p = subprocess.run([prog, *args], capture_output=True, text=True)
    assert (p.returncode, p.stdout, p.stderr) == (status, USAGE.format(prog=prog),
                                                  err.format(prog=prog))


@pytest.mark.parametrize("args", [["-1", "-v"], ["--part2", "--part3"], ["-3", "--versions"]])
def test_one_choice_only(bin_dir, args):
    p = subprocess.run([str(bin_dir / "npu-console"), *args], capture_output=True, text=True)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", "You can only use one of -1, -2, -3 or -v\n")


def test_no_console(make_board):
    b = make_board({})
    p = b.run("npu-console", "-1")
    assert p.returncode == 1
    assert p.stderr.endswith("\nError with open_npu_serial\n")
    assert p.stderr.startswith("Could not open serial port ")


@pytest.mark.parametrize("stage, typed", [
    ("shell", [""]),
    ("login", ["", "root"]),                 # no password follows
    ("uboot", ["", "boot", "root"]),         # boot, then log in
])
def test_from_each_stage_to_the_shell(make_board, stage, typed):
    b = make_board({"console": {"stage": stage, "boot": 2}})
    p = b.run("npu-console", "-1", "-d")
    assert (p.returncode, p.stderr) == (0, "")
    assert p.stdout == ("command |export TERM=| rc 0\n"
                        "command |qel-rootfs-set-boot.sh 1| rc 0\n"
                        "Switched to boot from partition 1\n")
    assert [l[len("console <- "):] for l in b.trace("console <- ")] == typed + [
        "export TERM=", "echo $?", "qel-rootfs-set-boot.sh 1", "echo $?"]
    assert "stage=shell boot=2 next_boot=1 " in b.ctl("console").stdout


def test_silent_npu_is_hung(make_board):
    b = make_board({"console": {"stage": "silent"}})
    p = b.run("npu-console", "-v")
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr == ("It looks like the NPU is hung. No response in 15 seconds.\n"
                        "Error with get_prompt\n")
    # A carriage return after the first 4 s and then every second.
    assert 11 <= len(b.trace("console <- ")) <= 14
