"""I2C adapters and device models, driven by Debian's i2c-tools and by plain i2c-dev calls."""
import subprocess
import textwrap

BOARD = textwrap.dedent("""
    i2c:
      0:
        kind: smbus
        devices:
          0x57:
            type: eeprom
            vpd: {assembly.partno: VNKA0202-0001, assembly.revision: "3"}
      1:
        kind: i2c
        devices:
          0x50: {type: eeprom, size: 4096, offset_bits: 16, page: 32, write_ms: 20}
          0x60:
            type: regs
            registers:
              0x00: {value: 0x5a, access: ro}
              0x01: {value: 0xf0, mask: 0x0f}
              0x02: 0x33
    """)

# Plain i2c-dev use from Python: os.open/os.read/os.write and fcntl.ioctl go through libc.
PLAIN = textwrap.dedent("""
    import errno, fcntl, os, sys, time
    fd = os.open("/dev/i2c-" + sys.argv[1], os.O_RDWR)
    fcntl.ioctl(fd, 0x0703, int(sys.argv[2], 0))
    def attempt(f):
        try:
            return f()
        except OSError as e:
            return errno.errorcode[e.errno]
    for step in sys.argv[3:]:
        if step.startswith("w"):
            print(attempt(lambda: os.write(fd, bytes.fromhex(step[1:]))))
        elif step.startswith("r"):
            r = attempt(lambda: os.read(fd, int(step[1:])))
            print(r.hex() if isinstance(r, bytes) else r)
        elif step.startswith("s"):
            time.sleep(float(step[1:]))
    """)


def test_i2c_tools_read_and_write_the_models(make_board):
    b = make_board(BOARD)
    out = b.sh("i2cdetect -F 0; i2cdetect -F 1").stdout
    funcs = [l.split()[1] for l in out.splitlines() if l.split()[:1] == ["I2C"] and len(l.split()) == 2]
    assert funcs == ["no", "yes"]

    b.clear_trace()
    out = b.sh("i2cget -y 0 0x57 0; i2cget -y 0 0x57 3; i2cset -y 1 0x60 0 0x11; "
               "i2cset -y 1 0x60 1 0xff; i2cset -y 1 0x60 2 0x44; "
               "i2cget -y 1 0x60 0; i2cget -y 1 0x60 1; i2cget -y 1 0x60 2; "
               "i2cget -y 1 0x60 0 w").stdout
    assert out.split() == ["0x00", "0x48", "0x5a", "0xff", "0x44", "0xff5a"]
    assert b.trace() == [
        "i2c-0 0x57 read-byte-data reg=0x00 data=00",
        "i2c-0 0x57 read-byte-data reg=0x03 data=48",
        "i2c-1 0x60 write-byte-data reg=0x00 data=11",
        "i2c-1 0x60 write-byte-data reg=0x01 data=ff",
        "i2c-1 0x60 write-byte-data reg=0x02 data=44",
        "i2c-1 0x60 read-byte-data reg=0x00 data=5a",
        "i2c-1 0x60 read-byte-data reg=0x01 data=ff",
        "i2c-1 0x60 read-byte-data reg=0x02 data=44",
        "i2c-1 0x60 read-word-data reg=0x00 data=5aff",
    ]

    dump = b.run("i2cdump", "-y", "0", "0x57", "b").stdout
    assert "00: 00 02 49 48" in dump and "assembly.partno" in dump


def test_absent_adapter_and_absent_device(make_board):
    b = make_board(BOARD)
    p = b.run("i2cget", "-y", "8", "0x50", "0", check=False)
    assert p.returncode != 0 and "No such file or directory" in p.stderr
    p = b.run("python3", "-c", PLAIN, "1", "0x33", "r1")
    assert p.stdout.split() == ["ENXIO"]
    assert b.trace()[-1] == "i2c-1 0x33 read len=1 error=ENXIO"


def test_eeprom_pointer_writes_page_write_and_write_cycle(make_board):
    b = make_board(BOARD)
    # Write 4 bytes at 0x011e of a 32-byte page: the last two roll over to 0x0100.
    # Then read back at once (write cycle: NACK), after the cycle, and across the page.
    p = b.run("python3", "-c", PLAIN, "1", "0x50",
              "w011eaabbccdd", "w011e", "s0.03", "w011e", "r2", "w0100", "r2")
    assert p.stdout.split() == ["6", "ENXIO", "2", "aabb", "2", "ccdd"]
    # Plain transfers are refused on an SMBus-only adapter.
    p = b.run("python3", "-c", PLAIN, "0", "0x57", "w00", "r4")
    assert p.stdout.split() == ["ENOTSUP", "ENOTSUP"]  # Python's name for EOPNOTSUPP


def test_state_persists_and_runs_share_one_board(make_board):
    b = make_board(BOARD)
    b.run("i2cset", "-y", "1", "0x60", "2", "0x77")
    assert b.run("i2cget", "-y", "1", "0x60", "2").stdout.strip() == "0x77"
    assert b.ctl("get", "i2c-1", "0x60", "2", "1").stdout.strip() == "77"
    # The adapter's descriptor is real: a lock held in one run is seen by another.
    holder = subprocess.Popen([b.boardsim, "run", str(b.path), "--", "flock", "-x",
                               "/dev/i2c-1", "sh", "-c", "echo locked; sleep 2"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        assert b.run("flock", "-n", "/dev/i2c-1", "true", check=False).returncode == 1
        assert b.run("flock", "-n", "/dev/i2c-0", "true").returncode == 0
    finally:
        holder.wait()


def test_fault_injection_and_absent_devices(make_board):
    b = make_board(BOARD)
    b.ctl("fail", "i2c-1", "0x60", "2", "EIO")
    out = b.sh("for r in 0 0 0; do i2cget -y 1 0x60 $r || echo failed; done").stdout
    assert out.split() == ["0x5a", "failed", "0x5a"]
    assert "i2c-1 0x60 read-byte-data reg=0x00 error=EIO" in b.trace()
    b.ctl("absent", "i2c-1", "0x60")
    assert b.run("i2cget", "-y", "1", "0x60", "0", check=False).returncode != 0
    b.ctl("present", "i2c-1", "0x60")
    assert b.run("i2cget", "-y", "1", "0x60", "0").stdout.strip() == "0x5a"


def test_vpd_image_is_sealed_as_cksum_computes(make_board):
    b = make_board(BOARD)
    img = bytes.fromhex(b.ctl("get", "i2c-0", "0x57").stdout.strip())
    used = int.from_bytes(img[4:8], "little")
    crc = int.from_bytes(img[used - 4:used], "little")
    ck = subprocess.run(["cksum"], input=img[:used - 4], capture_output=True, check=True)
    assert int(ck.stdout.split()[0]) == crc
    assert img[16:used].split(b"\0")[:4] == [b"assembly.partno", b"VNKA0202-0001",
                                             b"assembly.revision", b"3"]
    assert set(img[used:]) == {0xff}

    b.ctl("vpd", "i2c-0", "0x57", "assembly.partno=VNKA0101-0002")
    img = bytes.fromhex(b.ctl("get", "i2c-0", "0x57").stdout.strip())
    assert img[16:46] == b"assembly.partno\0VNKA0101-0002\0"


def test_word_registers_and_select_lines(make_board):
    b = make_board(textwrap.dedent("""
        i2c:
          2:
            kind: i2c
            devices:
              0x18:
                type: regs16
                registers: {5: {value: 0xc1b0, access: ro}, 8: 0x0003}
          5:
            kind: smbus
            devices:
              0x57: {type: eeprom, select: "gpio:0:20:1", data: "00 02"}
        gpio:
          0: {lines: 32}
        """))
    # MSB first on the wire: the SMBus word holds the bytes swapped.
    out = b.sh("i2cget -y 2 0x18 5 w; i2cset -y 2 0x18 8 0x0100 w; i2cget -y 2 0x18 8 w; "
               "i2cset -y 2 0x18 5 0x0000 w; i2cget -y 2 0x18 5 w").stdout.split()
    assert out == ["0xb0c1", "0x0100", "0xb0c1"]
    assert b.ctl("get", "i2c-2", "0x18", "16", "2").stdout.strip() == "0001"
    # A slot's device answers only while its select line is driven.
    assert b.run("i2cget", "-y", "5", "0x57", "1", check=False).returncode != 0
    b.ctl("gpio", "0", "20", "1")
    assert b.run("i2cget", "-y", "5", "0x57", "1").stdout.strip() == "0x02"


def test_copies_of_an_adapter_descriptor_stay_the_boards(make_board):
    b = make_board(BOARD)
    script = textwrap.dedent("""
        import fcntl, os
        fd = os.open("/dev/i2c-1", os.O_RDWR)
        d = os.dup(fd)
        os.close(fd)
        fcntl.ioctl(d, 0x0703, 0x60)
        e = fcntl.fcntl(d, fcntl.F_DUPFD, 40)
        os.dup2(e, 41)
        print(os.read(d, 1).hex(), os.read(e, 1).hex(), os.read(41, 1).hex())
        """)
    assert b.run("python3", "-c", script).stdout.split() == ["5a", "f0", "33"]


def test_successful_transfers_leave_errno_alone(make_board):
    # Callers that look at errno after a call that reports no error (as the platform
    # library does after a register echo mismatch) must see what they left there.
    b = make_board(BOARD)
    script = textwrap.dedent("""
        import ctypes, os
        libc = ctypes.CDLL(None, use_errno=True)
        fd = os.open("/dev/i2c-1", os.O_RDWR)
        data = (ctypes.c_uint8 * 34)()
        class Req(ctypes.Structure):
            _fields_ = [("rw", ctypes.c_uint8), ("cmd", ctypes.c_uint8),
                        ("size", ctypes.c_uint32), ("data", ctypes.c_void_p)]
        req = Req(1, 0, 2, ctypes.addressof(data))
        libc.ioctl(fd, 0x0703, 0x60)
        ctypes.set_errno(0)
        r = libc.ioctl(fd, 0x0720, ctypes.byref(req))
        print(r, ctypes.get_errno(), hex(data[0]))
        """)
    assert b.run("python3", "-c", script).stdout.split() == ["0", "0", "0x5a"]
