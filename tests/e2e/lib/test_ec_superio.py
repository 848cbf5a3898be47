"""The embedded controller and the super-I/O chip over the board's emulated port I/O: the EC's
index/data sequence with its 10 ms waits and the F2/F3 rule, the super-I/O's enter, logical
device, register and exit steps, the eight pins, and the two chips' semaphores."""
import textwrap

import pytest

BOARD = """
ec: {registers: {0x10: 0x5a, 0xf2: 0, 0xf3: 0x07}}
superio: {global: {0x20: 0xd4}, ld: {7: {0x30: 0x21}}, gpio: 0xa5}
"""

PROTOS = """
import signal, time
proto("qel_iop_open", c_void_p)
proto("qel_iop_close", None, c_void_p)
proto("qel_iop_ec_read", c_int, c_void_p, c_uint8, POINTER(c_uint8))
proto("qel_iop_ec_write", c_int, c_void_p, c_uint8, c_uint8)
proto("qel_nct_open", c_void_p)
proto("qel_nct_close", None, c_void_p)
proto("qel_nct_ia_readb", c_int, c_void_p, c_uint8, c_uint8, POINTER(c_uint8))
proto("qel_nct_ia_writeb", c_int, c_void_p, c_uint8, c_uint8, c_uint8)
proto("qel_nct_pin_set", c_int, c_void_p, c_uint8, c_int)
proto("qel_nct_pin_get", c_int, c_void_p, c_uint8, POINTER(c_int))
libc.sem_open.argtypes = None
def hold_semaphore(name, then_die):
    # A process that takes the semaphore the plain way and then dies (SIGKILL) or sleeps.
    pid = os.fork()
    if pid == 0:
        s = libc.sem_open(name.encode(), os.O_CREAT, 0o777, 1)
        libc.sem_wait(c_void_p(s))
        if then_die:
            os.kill(os.getpid(), signal.SIGKILL)
        time.sleep(30)
        os._exit(0)
    if then_die:
        os.waitpid(pid, 0)
    else:
        time.sleep(0.2)
    return pid
def semaphore(name):
    s = libc.sem_open(name.encode(), 0)
    v = c_int(-1)
    libc.sem_getvalue(c_void_p(s), byref(v))
    return v.value
"""


def run(b, program, check=True):
    return b.python(PROTOS + textwrap.dedent(program), check=check)


def timed_trace(b):
    return [(int(l.split(" ", 1)[0]), l.split(" ", 1)[1]) for l in b.trace(stamps=True)]


def chip_records(trace, prefix):
    return [l for l in trace if l.startswith(prefix)]


def test_ec_read_is_one_index_data_sequence(board):
    b = board(BOARD)
    out, _ = run(b, """
        h = q.qel_iop_open()
        v = c_uint8()
        result(q.qel_iop_ec_read(h, 0x10, byref(v))); print(hex(v.value))
        q.qel_iop_close(h)
    """)
    assert out == ["0", "0x5a"]
    assert b.trace() == ["port outb 0x0a04 data=0x10", "port outb 0x0a05 data=0x00",
                         "port outb 0x0a06 data=0x01", "ec read reg=0x10 data=0x5a",
                         "port inb 0x0a07 data=0x5a"]


@pytest.mark.parametrize("reg,writes", [
    (0x10, [(0x10, 0x33)]),
    (0xf2, [(0xf3, 0x00), (0xf2, 0x33)]),   # setting one of the pair clears the other first
    (0xf3, [(0xf2, 0x00), (0xf3, 0x33)]),
])
def test_ec_write_waits_after_each_sequence(board, reg, writes):
    b = board(BOARD)
    out, _ = run(b, f"""
        h = q.qel_iop_open()
        t0 = time.monotonic()
        result(q.qel_iop_ec_write(h, {reg}, 0x33))
        print(time.monotonic() - t0 >= 0.01 * {len(writes)})
    """)
    assert out == ["0", "True"]
    trace = timed_trace(b)
    ec = [(t, l) for t, l in trace if l.startswith("ec ")]
    assert [l for _, l in ec] == [f"ec write reg=0x{r:02x} data=0x{v:02x}" for r, v in writes]
    # The controller is left its 10 ms after every data write: the next sequence starts later.
    for (t, _), (t_next, _) in zip(ec, ec[1:]):
        assert t_next - t >= 10_000_000
    assert not any("fault" in l for _, l in trace)


def test_superio_register_sequences(board):
    b = board(BOARD)
    out, _ = run(b, """
        h = q.qel_nct_open()
        v = c_uint8()
        result(q.qel_nct_ia_writeb(h, 7, 0x30, 0x01))
        result(q.qel_nct_ia_readb(h, 7, 0x30, byref(v))); print(hex(v.value))
        result(q.qel_nct_ia_readb(h, 0, 0x20, byref(v))); print(hex(v.value))
        q.qel_nct_close(h)
    """)
    assert out == ["0", "0", "0x1", "0", "0xd4"]
    def steps(ldn, reg):
        return ["port outb 0x002e data=0x87", "port outb 0x002e data=0x87", "superio enter",
                "port outb 0x002e data=0x07", f"port outb 0x002f data=0x{ldn:02x}",
                f"superio write ldn=0x{ldn:02x} reg=0x07 data=0x{ldn:02x}",
                f"port outb 0x002e data=0x{reg:02x}"]
    exit_ = ["port outb 0x002e data=0xaa", "superio exit"]
    assert b.trace() == (
        steps(7, 0x30) + ["port outb 0x002f data=0x01",
                          "superio write ldn=0x07 reg=0x30 data=0x01"] + exit_ +
        steps(7, 0x30) + ["superio read ldn=0x07 reg=0x30 data=0x01",
                          "port inb 0x002f data=0x01"] + exit_ +
        steps(0, 0x20) + ["superio read ldn=0x00 reg=0x20 data=0xd4",
                          "port inb 0x002f data=0xd4"] + exit_)


def test_pins(board):
    b = board(BOARD)
    out, _ = run(b, """
        h = q.qel_nct_open()
        v = c_int()
        print("".join(str(v.value) for p in range(8) if q.qel_nct_pin_get(h, p, byref(v)) == 0))
        result(q.qel_nct_pin_set(h, 1, 7))     # any non-zero value sets
        result(q.qel_nct_pin_set(h, 0, 0))
        print("".join(str(v.value) for p in range(8) if q.qel_nct_pin_get(h, p, byref(v)) == 0))
    """)
    assert out == ["10100101", "0", "0", "01100101"]
    sets = [l for l in b.trace() if l.startswith("port outb 0x0a02")]
    assert sets == ["port outb 0x0a02 data=0xa7", "port outb 0x0a02 data=0xa6"]


def test_pin_above_7_is_refused_before_the_semaphore(board):
    b = board(BOARD)
    out, _ = run(b, """
        h = q.qel_nct_open()
        holder = hold_semaphore("/qel-nct-gpio", then_die=False)
        t0 = time.monotonic()
        result(q.qel_nct_pin_set(h, 8, 1))
        result(q.qel_nct_pin_get(h, 8, byref(c_int())))
        print(time.monotonic() - t0 < 0.5)
        os.kill(holder, signal.SIGKILL)
    """)
    assert out == ["-1 EINVAL", "-1 EINVAL", "True"]
    assert b.trace() == []


@pytest.mark.parametrize("name,call", [
    ("/qel-iop-ec", "q.qel_iop_ec_read(q.qel_iop_open(), 0x10, byref(c_uint8()))"),
    ("/qel-nct-gpio", "q.qel_nct_pin_get(q.qel_nct_open(), 0, byref(c_int()))"),
])
def test_dead_holder_is_taken_over(board, name, call):
    b = board(BOARD)
    out, err = run(b, f"""
        hold_semaphore("{name}", then_die=True)
        print(semaphore("{name}"))
        t0 = time.monotonic()
        result({call})
        print(time.monotonic() - t0 < 5, semaphore("{name}"))
    """)
    assert out == ["0", "0", "True 1"]
    assert err == f"semaphore {name}: its holder died; taking it over\n"


def test_opens_fail_without_io_permission(board):
    b = board(BOARD)
    # Without the simulator's port emulation the process has no I/O permission (the board
    # drops CAP_SYS_RAWIO), as a tool run by an ordinary user.
    out, _ = run(b, """
        import subprocess
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        code = ("import ctypes, errno, os\\n"
                "q = ctypes.CDLL(os.environ['QELBSP'], use_errno=True)\\n"
                "for f in (q.qel_iop_open, q.qel_nct_open):\\n"
                "    f.restype = ctypes.c_void_p\\n"
                "    print(f(), errno.errorcode[ctypes.get_errno()])\\n")
        print(subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                             text=True).stdout)
    """)
    # ioperm's errno: EPERM, or ENOSYS on a kernel built without port permissions.
    assert len(out) == 3 and all(l in ("None EPERM", "None ENOSYS") for l in out[:2])
