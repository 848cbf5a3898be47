"""qel-ftw on the fail-to-wire relays and watchdog of the main CPLD: status, arm, unarm and
bypass for one pair or every pair, the watchdog timer values, and the option and pair errors.
The relays are the simulator's: `boardsim ctl DIR ftw` shows where each one stands."""
import time

import pytest

WDT, TRIGGER = 0x60, 0x61
# Pair 0: ports 1 and 2 (phys 0, 1), armed; pair 1: ports 9 and 10 (phys 2, 3), unarmed; port 11
# (phy 4) is in no pair.
REGS = [(0x62, 0x63, 0x64), (0x65, 0x66, 0x67)]

BOARD = f"""
cpld:
  main:
    i3c: 24
    registers:
      {REGS[0][0]:#x}: 0x100
      {REGS[1][0]:#x}: 0x000
      {REGS[0][1]:#x}: 0
      {REGS[1][1]:#x}: 0
      {REGS[0][2]:#x}: 0
      {REGS[1][2]:#x}: 0
ftw:
  transition_reads: 2
  watchdog: {WDT:#x}
  trigger: {TRIGGER:#x}
  pairs:
""" + "".join(f'    - {{arm: "cpld:{a}:0x100", cmd: "cpld:{c}:0x30", status: "cpld:{s}:0x0c"}}\n'
              for a, c, s in REGS)

KEYS = {"npu0.cpld.location": "i3c:24", "npu0.ftw.wdt": f"cpld:{WDT:#x}",
        "npu0.ftw.trigger": f"cpld:{TRIGGER:#x}",
        **{f"npu0.phy{n}.label": label for n, label in enumerate(["1", "2", "9", "10", "11"])}}
for lower, (a, c, s) in zip((0, 2), REGS):
    KEYS.update({f"npu0.phy{lower}.ftwbump": "1", f"npu0.phy{lower + 1}.ftwbump": "-1",
                 f"npu0.phy{lower}.ftwarm": f"cpld:{a}:0x100",
                 f"npu0.phy{lower}.ftwcmd": f"cpld:{c}:0x30",
                 f"npu0.phy{lower}.ftwstatus": f"cpld:{s}:0x0c"})

PAIR0 = "Port   1 & 2  : %-15s %-7s\n"
PAIR1 = "Port  10 & 9  : %-15s %-7s\n"      # labels in strcmp order
WATCHDOG_OFF = "Watchdog timer: disabled\nFTW trigger   : OK\n"


@pytest.fixture
def ftw(board):
    b = board(BOARD)
    b.database(KEYS)
    return b


def relays(b):
    return b.ctl("ftw").stdout.splitlines()


def test_status_of_every_pair_and_of_one(ftw):
    assert ftw.tool("qel-ftw") == (
        0, PAIR0 % ("disabled-bypass", "armed") + PAIR1 % ("disabled-bypass", "unarmed")
        + WATCHDOG_OFF, "")
    for label in ("10", "9"):
        assert ftw.tool("qel-ftw", "--status", label) == (
            0, PAIR1 % ("disabled-bypass", "unarmed") + WATCHDOG_OFF, "")


@pytest.mark.parametrize("args,after", [
    (["-e", "2"], ["pair 0 bypass armed=1", "pair 1 wire armed=0"]),
    (["-u", "1"], ["pair 0 wire armed=0", "pair 1 wire armed=0"]),
    (["-a", "-e"], ["pair 0 bypass armed=1", "pair 1 bypass armed=1"]),
    (["--arm", "10"], ["pair 0 wire armed=1", "pair 1 wire armed=1"]),
])
def test_actions_move_the_relays_and_print_nothing_unasked(ftw, args, after):
    assert ftw.tool("qel-ftw", *args) == (0, "", "")
    assert relays(ftw)[:2] == after


def test_disable_bypass_after_enable(ftw):
    ftw.tool("qel-ftw", "-e")
    assert relays(ftw)[:2] == ["pair 0 bypass armed=1", "pair 1 bypass armed=0"]
    assert ftw.tool("qel-ftw", "--disable-bypass", "-u") == (0, "", "")
    assert relays(ftw)[:2] == ["pair 0 wire armed=0", "pair 1 wire armed=0"]


def test_status_after_a_change_waits_for_the_relay(ftw):
    start = time.monotonic()
    assert ftw.tool("qel-ftw", "-e", "-a", "-s", "9") == (
        0, PAIR1 % ("enabled-bypass", "armed") + "Watchdog timer: disabled\nFTW trigger   : OK\n",
        "")
    assert time.monotonic() - start >= 1.0
    start = time.monotonic()
    ftw.tool("qel-ftw", "-s", "9")
    assert time.monotonic() - start < 1.0


@pytest.mark.parametrize("value,watchdog,record", [
    ("1", "watchdog running timeout=1", "ftw watchdog armed 1 s"),
    ("31", "watchdog running timeout=31", "ftw watchdog armed 31 s"),
    ("0x0a", "watchdog running timeout=10", "ftw watchdog armed 10 s"),
    ("disable", "watchdog disabled", "ftw watchdog disabled"),
    ("distinct", "watchdog disabled", "ftw watchdog disabled"),
    ("reset", None, "ftw watchdog tickled"),
    ("rest", None, "ftw watchdog tickled"),
])
def test_timer_values(ftw, value, watchdog, record):
    ftw.tool("qel-ftw", "-t", "20")
    assert ftw.tool("qel-ftw", "--timer", value) == (0, "", "")
    if watchdog:
        assert relays(ftw)[2].startswith(watchdog)
    assert [l for l in ftw.trace() if l.startswith("ftw watchdog")][-1] == record


def test_timer_with_status_and_the_triggers(ftw):
    status, out, _ = ftw.tool("qel-ftw", "-t", "5", "-s", "1")
    assert status == 0 and out.endswith("Watchdog timer: armed\nFTW trigger   : OK\n")
    ftw.ctl("ftw", "expire")
    assert ftw.tool("qel-ftw") == (
        0, PAIR0 % ("enabled-bypass", "armed") + PAIR1 % ("disabled-bypass", "unarmed")
        + "Watchdog timer: expired\nFTW trigger   : watchdog-timer-expired\n", "")
    ftw.ctl("cpld", "main", hex(TRIGGER), "0x4")
    assert ftw.tool("qel-ftw", "1")[1].endswith("FTW trigger   : power-fault\n")


@pytest.mark.parametrize("args,err", [
    (["-t", "0"], "Error: timer must be > 0\n"),
    (["-t", "-5"], "Error: timer must be > 0\n"),
    (["-t", "32"], "Error: timer must be <= 31 seconds\n"),
    (["-t", "32", "1", "2"], "Error: timer must be <= 31 seconds\n"),
    (["1", "2"], "Too many arguments\n"),
    (["-a", "-u", "1", "2"], "Too many arguments\n"),
    (["-a", "-u", "-e", "-d"], "--arm and --unarm flags are mutually exclusive\n"),
    (["-e", "-d"], "--enable-bypass and --disable-bypass flags are mutually exclusive\n"),
    (["11"], "Error: port 11 is not within a bump pair\n"),
    (["-a", "99"], "Error: qel_ftw_get_status: No such device or address\n"),
])
def test_refusals_touch_nothing(ftw, args, err):
    assert ftw.tool("qel-ftw", *args) == (1, "", err)
    assert not [l for l in ftw.trace() if " write " in l]


def test_board_without_pairs(board):
    b = board(BOARD)
    assert b.tool("qel-ftw") == (1, "", "Error: qel_ftw_open: No such file or directory\n")
    b.database({k: v for k, v in KEYS.items() if "ftwbump" not in k})
    # The pairs are walked before the timer is set, so the timer is never touched.
    assert b.tool("qel-ftw", "-t", "10") == (1, "", "No FTW ports found\n")
    assert relays(b)[2].startswith("watchdog disabled")


def test_usage(ftw):
    status, out, _ = ftw.tool("qel-ftw", "-h")
    assert status == 0 and out.startswith("Usage:\n\n") and "  -t, --timer {<seconds>|disable|reset}" in out
    assert ftw.tool("qel-ftw", "-x")[:2] == (1, out)
