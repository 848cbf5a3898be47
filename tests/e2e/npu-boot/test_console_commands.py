"""npu-console running commands: versions, set-boot, and the NPU's side going wrong
(no answer, no status, a status that is no number, output in several bursts, a prompt
split over two reads)."""
import pytest

NPU = {"stage": "shell", "boot": 2, "uboot": "U-Boot 2020.10-10.1.2 (Mar 03 2024 - 10:00:00)",
       "sdk": {1: "SDK10.1.0", 2: "SDK-10.1.2PR", 3: "SDK10.1.2"}, "rootfs": "rootfs-10.1.2-r4"}


def flat(text):
    # The tool prints each read as it came, with a line end after it.
    return text.replace("\n", "")


def test_versions(make_board):
    b = make_board({"console": NPU})
    p = b.run("npu-console", "--versions")
    assert (p.returncode, p.stderr) == (0, "")
    out = flat(p.stdout)
    for text in ('strings /dev/mtd0 | grep "U-Boot 20" | head -n1',
                 "U-Boot 2020.10-10.1.2 (Mar 03 2024 - 10:00:00)", "cat /etc/tovrak/version-sdk",
                 "SDK-10.1.2PR", "cat /etc/tovrak/version-rootfs", "rootfs-10.1.2-r4"):
        assert text in out
    assert out.endswith("root@derided:~# ")


@pytest.mark.parametrize("part", [2, 3])
def test_set_boot(make_board, part):
    b = make_board({"console": NPU})
    p = b.run("npu-console", f"-{part}")
    assert (p.returncode, p.stdout) == (0, f"Switched to boot from partition {part}\n")
    assert b.trace("console set-boot") == [f"console set-boot {part} status=0"]
    assert f"next_boot={part}" in b.ctl("console").stdout


def test_set_boot_failing(make_board):
    b = make_board({"console": {**NPU, "set_boot_status": 1}})
    p = b.run("npu-console", "--part2")
    assert (p.returncode, p.stdout, p.stderr) == (1, "", "Error with linux_command 1\n")
    assert "next_boot=2" in b.ctl("console").stdout


@pytest.mark.parametrize("rule, err", [
    ("hang", "Command timed out\nError with linux_command -1\n"),
    ("norc", "Command timed out to get return code\nError with linux_command -1\n"),
])
def test_time_outs(make_board, rule, err):
    b = make_board({"console": NPU})
    b.ctl("console", "rule", rule, "export TERM=")
    p = b.run("npu-console", "-1")
    assert (p.returncode, p.stdout, p.stderr) == (1, "", err)
    assert b.trace("console set-boot") == []   # nothing after the failed command


def test_status_not_a_number(make_board):
    b = make_board({"console": NPU})
    b.ctl("console", "rule", "garbage", "export TERM=")
    p = b.run("npu-console", "-1")
    assert p.returncode == 1
    assert p.stderr.startswith("Error with conversion of command return code for export TERM= ")
    assert p.stderr.endswith(" Success\nError with linux_command -1\n")


def test_output_in_bursts_is_read_to_the_prompt(make_board):
    b = make_board({"console": NPU})
    b.ctl("console", "rule", "chunks", "cat /etc/tovrak/version-sdk")
    p = b.run("npu-console", "-v")
    assert p.returncode == 0
    out = flat(p.stdout)
    assert out.index("SDK-10.1.2PR") < out.index("(more output)") < out.index("version-rootfs")


def test_prompt_split_over_two_reads(make_board):
    b = make_board({"console": NPU})
    b.ctl("console", "rule", "split", "export TERM=")
    p = b.run("npu-console", "-3")
    assert (p.returncode, p.stdout, p.stderr) == (0, "Switched to boot from partition 3\n", "")
