"""Fail-to-wire pairs and the watchdog on the main CPLD: the pair keys with their ftwbump
fall-back, the arm and mode writes, the status poll, the watchdog's writes and states, and the
"/ftw" semaphore."""
import textwrap

import pytest

WDT, TRIGGER, ARM, CMD, STATUS = 0x60, 0x61, 0x62, 0x63, 0x64

BOARD = f"""
cpld:
  main:
    i3c: 24
    registers:
      {ARM:#x}: 0x100
      {CMD:#x}: 0xffffffff
      {STATUS:#x}: 0x4
"""

# Phys 4 and 5 (labels 5 and 6) are a pair whose register keys sit on phy 4 only; phy 0 is in
# no pair.
KEYS = {"npu0.cpld.location": "i3c:24", "npu0.ftw.wdt": f"cpld:{WDT:#x}",
        "npu0.ftw.trigger": f"cpld:{TRIGGER:#x}",
        **{f"npu0.phy{n}.label": str(n + 1) for n in range(6)},
        "npu0.phy4.ftwbump": "1", "npu0.phy5.ftwbump": "-1",
        "npu0.phy4.ftwarm": f"cpld:{ARM}:0x100", "npu0.phy4.ftwcmd": f"cpld:{CMD}:0x30",
        "npu0.phy4.ftwstatus": f"cpld:{STATUS}:0x0c"}

PROTOS = """
import signal, time
proto("qel_ftw_open", c_void_p)
proto("qel_ftw_close", None, c_void_p)
proto("qel_ftw_get_platform_handle", c_void_p, c_void_p)
proto("qel_ftw_arm_watchdog_timer", c_int, c_void_p, c_uint32)
proto("qel_ftw_disable_watchdog_timer", c_int, c_void_p)
proto("qel_ftw_tickle_watchdog_timer", c_int, c_void_p)
proto("qel_ftw_watchdog_timer_status", c_int, c_void_p, POINTER(c_int), POINTER(c_uint32))
proto("qel_ftw_arm", c_int, c_void_p, c_char_p, c_int)
proto("qel_ftw_mode", c_int, c_void_p, c_char_p, c_int)
proto("qel_ftw_get_status", c_int, c_void_p, c_char_p, POINTER(c_char_p), POINTER(c_int),
      POINTER(c_int))
proto("qel_plt_get", c_char_p, c_void_p, c_char_p)
def status(label):
    pair, dis, st = c_char_p(b"?"), c_int(-9), c_int(-9)
    r = q.qel_ftw_get_status(h, label.encode(), byref(pair), byref(dis), byref(st))
    p = pair.value.decode() if pair.value is not None else None
    return f"{r} {p} {dis.value} {st.value}" + ("" if r == 0 else f" {err()}")
"""


def run(b, program, keys=KEYS):
    return b.python(f"database(**{keys!r})\n" + PROTOS + textwrap.dedent(program))


def cpld_ops(trace):
    """The main-CPLD register accesses of an I3C trace: ("w"|"r", register, value)."""
    ops = []
    for line in trace:
        if not line.startswith("i3c-rdk 0x18 "):
            continue
        kind, data = line.split()[2], bytes.fromhex(line.split("data=")[1])
        if kind == "write" and len(data) == 5:
            ops.append(("w", data[0], int.from_bytes(data[1:], "little")))
        elif kind == "read":
            ops.append(("r", data[0], int.from_bytes(data[1:], "little")))
    return ops


def test_pair_keys_fall_back_to_the_bump_partner(board):
    b = board(BOARD)
    out, _ = run(b, """
        h = q.qel_ftw_open()
        print(status("5")); print(status("6")); print(status("6b1"))
        print(status("1"))
        print(status("9"))
        print(q.qel_plt_get(q.qel_ftw_get_platform_handle(h), b"npu0.phy4.label").decode())
    """)
    assert out == ["0 6 0 1", "0 5 0 1", "0 5 0 1",
                   "0 None 1 3",           # no ftwbump: in no pair
                   "-1 ? -9 -9 ENXIO", "5"]
    # Both labels of the pair reach phy 4's registers.
    assert {(op, reg) for op, reg, _ in cpld_ops(b.trace())} == {("r", ARM), ("r", STATUS)}


@pytest.mark.parametrize("call,reg,before,after", [
    ('q.qel_ftw_arm(h, b"6", 0)', ARM, 0x0, 0x100),
    ('q.qel_ftw_arm(h, b"5", 1)', ARM, 0x1ff, 0x0ff),
    ('q.qel_ftw_mode(h, b"5", 1)', CMD, 0xffffffcf, 0xffffffff),   # 0x33333333 & 0x30
    ('q.qel_ftw_mode(h, b"6", 0)', CMD, 0xffffffff, 0xffffffdf),   # 0x11111111 & 0x30
    ('q.qel_ftw_mode(h, b"6", 1)', CMD, 0x0, 0x30),
])
def test_arm_and_mode_write_under_the_mask(board, call, reg, before, after):
    b = board(BOARD)
    b.ctl("cpld", "main", hex(reg), hex(before))
    out, _ = run(b, f"""
        h = q.qel_ftw_open()
        result({call})
    """)
    assert out == ["0"]
    assert cpld_ops(b.trace()) == [("r", reg, before), ("w", reg, after)]


@pytest.mark.parametrize("call", ['q.qel_ftw_arm(h, b"5", 2)', 'q.qel_ftw_mode(h, b"5", -1)'])
def test_bad_argument_is_refused_after_the_read_and_posts(board, call):
    b = board(BOARD)
    out, _ = run(b, f"""
        h = q.qel_ftw_open()
        result({call}); result({call})
    """)
    assert out == ["-1 EINVAL"] * 2
    assert [op for op, _, _ in cpld_ops(b.trace())] == ["r", "r"]


def test_port_without_pair_keys(board):
    b = board(BOARD)
    out, _ = run(b, """
        h = q.qel_ftw_open()
        result(q.qel_ftw_arm(h, b"1", 0))
        result(q.qel_ftw_mode(h, b"2", 1))
        result(q.qel_ftw_arm(h, b"7", 0))
    """)
    assert out[2] == "-1 ENXIO"
    assert out[0].startswith("-1 ") and out[1].startswith("-1 ")
    assert cpld_ops(b.trace()) == []


@pytest.mark.parametrize("field,reads,result", [
    (0x0, 0, "0 6 0 0"),
    (0x4, 0, "0 6 0 1"),
    (0xc, 0, "0 6 0 2"),              # 3 is reported as unknown
    (0x4, 999, "0 6 0 1"),            # in transition for 999 reads, then enabled
    (0x4, 1000, "-1 6 0 2 EBUSY"),
])
def test_status_poll(board, field, reads, result):
    # The field reads 2 (in transition) for the given number of reads first.
    entry = f"{{value: {field:#x}, stuck: {{value: 0x8, reads: {reads}}}}}" if reads else hex(field)
    b = board(BOARD.replace(f"{STATUS:#x}: 0x4", f"{STATUS:#x}: {entry}"))
    out, _ = run(b, """
        h = q.qel_ftw_open()
        print(status("5"))
    """)
    assert out == [result]
    assert sum(1 for op, reg, _ in cpld_ops(b.trace()) if reg == STATUS) == min(reads + 1, 1000)


@pytest.mark.parametrize("seconds", [1, 17, 31])
def test_watchdog_arm_writes(board, seconds):
    b = board(BOARD)
    out, _ = run(b, f"""
        h = q.qel_ftw_open()
        result(q.qel_ftw_arm_watchdog_timer(h, {seconds}))
    """)
    assert out == ["0"]
    assert cpld_ops(b.trace()) == [("w", WDT, 0x3E), ("w", WDT, 0x90000000 | seconds * 2)]


def test_watchdog_refusals_come_before_any_access(board):
    b = board(BOARD)
    keys = {k: v for k, v in KEYS.items() if k != "npu0.ftw.wdt"}
    out, _ = run(b, """
        h = q.qel_ftw_open()
        result(q.qel_ftw_arm_watchdog_timer(h, 0))
        result(q.qel_ftw_arm_watchdog_timer(h, 32))
        result(q.qel_ftw_arm_watchdog_timer(None, 5))
        result(q.qel_ftw_arm_watchdog_timer(h, 5))      # no ftw.wdt
        result(q.qel_ftw_disable_watchdog_timer(h))
        result(q.qel_ftw_watchdog_timer_status(h, byref(c_int()), None))
    """, keys)
    assert out == ["-1 EINVAL"] * 3 + ["-1 ENOENT"] * 3
    assert cpld_ops(b.trace()) == []


def test_watchdog_disable_and_tickle(board):
    b = board(BOARD + f"      {WDT:#x}: 0xa000003e\n")
    out, _ = run(b, """
        h = q.qel_ftw_open()
        result(q.qel_ftw_disable_watchdog_timer(h))
        result(q.qel_ftw_tickle_watchdog_timer(h))
    """)
    assert out == ["0", "0"]
    assert cpld_ops(b.trace()) == [("w", WDT, 0x1000003E), ("r", WDT, 0x1000003E),
                                   ("w", WDT, 0x5000003E)]


@pytest.mark.parametrize("value,state", [(0xA0000000, 0), (0x80000000, 2), (0x20000000, 1),
                                         (0x0, 1)])
def test_watchdog_states(board, value, state):
    b = board(BOARD + f"      {WDT:#x}: {value:#x}\n      {TRIGGER:#x}: 0x2\n")
    out, _ = run(b, """
        h = q.qel_ftw_open()
        st, fail = c_int(-1), c_uint32(7)
        result(q.qel_ftw_watchdog_timer_status(h, byref(st), byref(fail)))
        print(st.value, fail.value)
        result(q.qel_ftw_watchdog_timer_status(h, byref(st), None))
    """)
    assert out == ["0", f"{state} 2", "0"]


def test_dead_holder_of_ftw_is_taken_over(board):
    b = board(BOARD)
    out, err = run(b, """
        libc.sem_open.argtypes = None
        pid = os.fork()
        if pid == 0:
            s = libc.sem_open(b"/ftw", os.O_CREAT, 0o777, 1)
            libc.sem_wait(c_void_p(s))
            os.kill(os.getpid(), signal.SIGKILL)
        os.waitpid(pid, 0)
        h = q.qel_ftw_open()
        t0 = time.monotonic()
        result(q.qel_ftw_disable_watchdog_timer(h))
        print(time.monotonic() - t0 < 5)
    """)
    assert out == ["0", "True"]
    assert err == "semaphore /ftw: its holder died; taking it over\n"


RELAYS = BOARD + f"""
ftw:
  transition_reads: 3
  watchdog: {WDT:#x}
  trigger: {TRIGGER:#x}
  pairs:
    - {{arm: "cpld:{ARM}:0x100", cmd: "cpld:{CMD}:0x30", status: "cpld:{STATUS}:0x0c"}}
"""


def ctl_ftw(b, *args):
    return b.ctl("ftw", *args).stdout.splitlines()


def test_bypass_engages_and_the_status_passes_through_transition(board):
    b = board(RELAYS.replace(f"{STATUS:#x}: 0x4", f"{STATUS:#x}: 0x0"))
    assert ctl_ftw(b)[0] == "pair 0 wire armed=1"
    out, _ = run(b, """
        h = q.qel_ftw_open()
        result(q.qel_ftw_mode(h, b"5", 1))
        print(status("6"))
        result(q.qel_ftw_mode(h, b"6", 0))
        print(status("5"))
    """)
    assert out == ["0", "0 5 0 1", "0", "0 6 0 0"]
    status_reads = [v for op, reg, v in cpld_ops(b.trace()) if op == "r" and reg == STATUS]
    assert [(v >> 2) & 3 for v in status_reads] == [2, 2, 2, 1, 2, 2, 2, 0]
    assert [l for l in b.trace() if l.startswith("ftw ")] == ["ftw pair 0 bypass",
                                                             "ftw pair 0 wire"]
    assert ctl_ftw(b)[0] == "pair 0 wire armed=1"


def test_watchdog_expiry_engages_armed_pairs(board):
    b = board(RELAYS.replace(f"{STATUS:#x}: 0x4", f"{STATUS:#x}: 0x0"))
    out, _ = run(b, """
        h = q.qel_ftw_open()
        result(q.qel_ftw_arm_watchdog_timer(h, 31))
        result(q.qel_ftw_tickle_watchdog_timer(h))
        st, fail = c_int(-1), c_uint32(7)
        result(q.qel_ftw_watchdog_timer_status(h, byref(st), byref(fail))); print(st.value, fail.value)
    """)
    assert out == ["0", "0", "0", "0 0"]
    assert ctl_ftw(b) == ["pair 0 wire armed=1", "watchdog running timeout=31 trigger=0x0"]
    b.ctl("ftw", "expire")
    assert ctl_ftw(b) == ["pair 0 bypass armed=1", "watchdog expired timeout=31 trigger=0x1"]
    out, _ = run(b, """
        h = q.qel_ftw_open()
        st, fail = c_int(-1), c_uint32(7)
        result(q.qel_ftw_watchdog_timer_status(h, byref(st), byref(fail))); print(st.value, fail.value)
        print(status("5"))
        result(q.qel_ftw_disable_watchdog_timer(h))
    """)
    assert out == ["0", "2 1", "0 6 0 1", "0"]
    assert ctl_ftw(b)[1] == "watchdog disabled timeout=31 trigger=0x1"
    assert [l for l in b.trace() if l.startswith("ftw ")] == [
        "ftw watchdog armed 31 s", "ftw watchdog tickled", "ftw watchdog expired",
        "ftw pair 0 bypass", "ftw watchdog disabled"]
