"""Stand-ins for outside programs the system runs: pidof, flashcp, reboot and ispvme log their
calls for `boardsim trace` and behave as the board's settings say."""
import pytest

BOARD = """
i2c:
  0: {devices: {0x57: {type: eeprom, data: "00 02"}}}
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
    # Calls take their place among the bus transactions.
    b.clear_trace()
    b.sh("i2cget -y 0 0x57 0 >/dev/null; pidof iesserver >/dev/null; i2cget -y 0 0x57 1 >/dev/null")
    assert b.trace() == ["i2c-0 0x57 read-byte-data reg=0x00 data=00", "prog: pidof iesserver",
                         "i2c-0 0x57 read-byte-data reg=0x01 data=02"]
    # Changed from outside between runs.
    b.ctl("program", "flashcp", "status", "1")
    b.ctl("program", "pidof", "iesserver", "-")
    p = b.sh("flashcp /tmp/qlm_config.txt /dev/mtd1; echo $?; pidof iesserver; echo $?")
    assert p.stdout.split() == ["1", "1"]
    # Clearing drops the calls not yet moved into the trace as well.
    b.sh("pidof NetAgent; true")
    b.clear_trace()
    assert b.trace() == []
