"""Stand-ins for outside programs the system runs: pidof, flashcp, reboot and ispvme log their
calls for `boardsim trace` and behave as the board's settings say."""
import pytest

BOARD = """
files:
  /dev/mtd1: {size: 64, fill: 0xff}
programs:
  pidof: {iesserver: "4242"}
  ispvme: {output: "programming done", status: "3"}
"""


@pytest.fixture(autouse=True)
def standins_present(source_dir):
    if not (source_dir / "sim/standins/_lib.sh").exists():
        pytest.skip("the shared stand-in library is not in this tree")


def test_programs_log_and_follow_the_board(make_board):
    b = make_board(BOARD)
    p = b.sh("pidof iesserver; echo $?; pidof NetAgent; echo $?; "
             "printf 'XFI\\nXLAUI\\n' > /tmp/qlm_config.txt; "
             "flashcp /tmp/qlm_config.txt /dev/mtd1; echo $?; "
             "ispvme -mA /tmp/qlm_config.txt; echo $?; "
             "reboot; echo $?; /usr/sbin/reboot -f; echo $?")
    assert p.stdout.splitlines() == ["4242", "0", "1", "0", "programming done", "3", "0", "0"]
    assert (b.path / "files/dev/mtd1").read_bytes() == b"XFI\nXLAUI\n" + b"\xff" * 54
    assert [l for l in b.trace() if l.startswith("prog:")] == [
        "prog: pidof iesserver", "prog: pidof NetAgent",
        "prog: flashcp /tmp/qlm_config.txt /dev/mtd1",
        "prog: ispvme -mA /tmp/qlm_config.txt",
        "prog: reboot", "prog: reboot -f",
    ]
    # Changed from outside between runs.
    b.ctl("program", "flashcp", "status", "1")
    b.ctl("program", "pidof", "iesserver", "-")
    p = b.sh("flashcp /tmp/qlm_config.txt /dev/mtd1; echo $?; pidof iesserver; echo $?")
    assert p.stdout.split() == ["1", "1"]
