"""The libgpiod v1 stand-in: line levels in the board state, consumer labels in the trace."""
import textwrap

# libgpiod v1 through ctypes: "libgpiod.so.2" resolves to the stand-in on LD_LIBRARY_PATH.
GPIO = textwrap.dedent("""
    import ctypes, errno, sys
    g = ctypes.CDLL("libgpiod.so.2", use_errno=True)
    g.gpiod_chip_open_by_number.restype = ctypes.c_void_p
    g.gpiod_chip_get_line.restype = ctypes.c_void_p
    g.gpiod_chip_get_line.argtypes = [ctypes.c_void_p, ctypes.c_uint]
    for f in ("gpiod_line_request_input", "gpiod_line_request_output", "gpiod_line_get_value",
              "gpiod_line_release", "gpiod_chip_close", "gpiod_line_set_value"):
        getattr(g, f).argtypes = None
    g.gpiod_line_release.restype = None
    g.gpiod_chip_close.restype = None
    chip = g.gpiod_chip_open_by_number(int(sys.argv[1]))
    if not chip:
        print("open", errno.errorcode[ctypes.get_errno()]); sys.exit()
    line = ctypes.c_void_p(g.gpiod_chip_get_line(ctypes.c_void_p(chip), int(sys.argv[2])))
    for step in sys.argv[3:]:
        if step.startswith("out"):
            r = g.gpiod_line_request_output(line, b"qel_pin", int(step[3:]))
        elif step == "in":
            r = g.gpiod_line_request_input(line, b"hdd_led")
        elif step == "get":
            r = g.gpiod_line_get_value(line)
        elif step == "rel":
            r = g.gpiod_line_release(line)
        print(r if r is None or r >= 0 else errno.errorcode[ctypes.get_errno()])
    g.gpiod_chip_close(ctypes.c_void_p(chip))
    """)


def test_levels_survive_release_and_are_driven_from_outside(make_board):
    b = make_board()
    b.clear_trace()
    assert b.run("python3", "-c", GPIO, "0", "5", "out1", "rel").stdout.split() == ["0", "None"]
    assert b.ctl("gpio", "0", "5").stdout.strip() == "1"
    assert b.run("python3", "-c", GPIO, "0", "5", "in", "get", "rel").stdout.split() == \
        ["0", "1", "None"]
    assert b.trace() == [
        "gpio-0 5 request-output value=1 consumer=qel_pin",
        "gpio-0 5 release",
        "gpio-0 5 request-input consumer=hdd_led",
        "gpio-0 5 get value=1",
        "gpio-0 5 release",
    ]
    # A module's present line as the board file sets it, then pulled by `boardsim ctl`.
    assert b.run("python3", "-c", GPIO, "0", "12", "in", "get").stdout.split() == ["0", "1"]
    b.ctl("gpio", "0", "12", "0")
    assert b.run("python3", "-c", GPIO, "0", "12", "in", "get").stdout.split() == ["0", "0"]


def test_errors_of_the_stand_in(make_board):
    b = make_board()
    assert b.run("python3", "-c", GPIO, "7", "0").stdout.split() == ["open", "ENOENT"]
    # Values need a request; a second request of a held line is refused.
    assert b.run("python3", "-c", GPIO, "0", "3", "get", "in", "in").stdout.split() == \
        ["EPERM", "0", "EBUSY"]
    assert b.ctl("gpio", "0", "99", check=False).returncode != 0
