"""The trace's bound: past the size the board file sets, the oldest records go; the stand-ins'
call log (programs.log) has the same bound."""
from simboard import boardsim

BOARD = """
i2c:
  0: {devices: {0x57: {type: eeprom, size: 256}}}
trace: {max_size: 4096}
"""


def test_trace_keeps_its_newest_records_within_its_bound(make_board):
    b = make_board(BOARD)
    # 256 reads of about 60 bytes each: the bound is passed several times.
    b.run("i2cdump", "-y", "0", "0x57", "b")
    stamped = b.trace(stamps=True)
    size = sum(len(l) + 1 for l in stamped)
    assert 2048 <= size <= 4096
    # Whole records, in order, ending with the newest.
    regs = [int(l.split()[4][len("reg="):], 16) for l in stamped]
    assert regs == list(range(256 - len(regs), 256))
    stamps = [int(l.split()[0]) for l in stamped]
    assert stamps == sorted(stamps)
    # Records written after a cut still land at the end.
    b.run("i2cget", "-y", "0", "0x57", "0")
    assert b.trace()[-1] == "i2c-0 0x57 read-byte-data reg=0x00 data=ff"
    assert b.trace()[-2] == "i2c-0 0x57 read-byte-data reg=0xff data=ff"


def test_programs_log_keeps_its_newest_calls_within_the_bound(make_board):
    b = make_board(BOARD)
    # 60 calls of about 110 bytes among bus reads: the log passes its bound several times while
    # its calls are moved into the trace.
    pad = "x" * 100
    b.sh(f"for i in $(seq 60); do pidof {pad}$i; i2cget -y 0 0x57 0 >/dev/null; done; true")

    def numbers(calls):
        return [int(c[len("pidof " + pad):]) for c in calls]

    # Every call reaches the trace once, in order (the trace's own bound drops the oldest).
    moved = numbers(b.calls())
    assert moved == list(range(61 - len(moved), 61))
    log = (b.path / "programs.log").read_text()
    assert len(log) <= 4096
    kept = numbers(log.splitlines())
    assert kept == list(range(61 - len(kept), 61)) and len(kept) < 60
    # A call after a cut is moved in next, once.
    b.sh("pidof last; true")
    assert numbers(b.calls()[-2:-1]) == [60] and b.calls()[-1] == "pidof last"


def test_trace_bound_below_the_least_is_refused(tmp_path):
    f = tmp_path / "small.yaml"
    f.write_text("trace: {max_size: 100}\n")
    p = boardsim("init", tmp_path / "b", f, check=False)
    assert p.returncode == 1 and "trace.max_size: at least 4096 bytes" in p.stderr
