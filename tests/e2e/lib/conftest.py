"""Fixtures for the library's end-to-end tests: a fresh simulated board per test, and a way
to call libqelbsp on it from a short Python program (ctypes)."""
import os
import textwrap

import pytest

from simboard import ASAN_RUNTIME, BUILD_DIR, SANITIZED, Board

QELBSP = BUILD_DIR / "lib/libqelbsp.so.1"

# Loaded into every program: the library, its prototypes, and helpers that print errno names.
PRELUDE = textwrap.dedent("""
    import ctypes, errno, os, sys
    from ctypes import c_int, c_uint, c_uint8, c_uint16, c_uint32, c_void_p, c_char_p, POINTER, byref
    q = ctypes.CDLL(os.environ["QELBSP"], use_errno=True)
    def proto(name, res, *args):
        f = getattr(q, name); f.restype = res; f.argtypes = list(args)
    proto("qel_eeprom_open", c_void_p, c_uint, c_int, c_int)
    proto("qel_eeprom_close", None, c_void_p)
    proto("qel_eeprom_read", c_int, c_void_p, c_void_p, c_int, c_uint)
    proto("qel_eeprom_write", c_int, c_void_p, c_char_p, c_int, c_uint)
    proto("qel_eeprom_smbus_read", c_int, c_void_p, c_uint8, POINTER(c_uint8))
    proto("qel_eeprom_smbus_write", c_int, c_void_p, c_uint8, c_uint8)
    proto("qel_eeprom_smbus_read4", c_int, c_void_p, c_uint32, POINTER(c_uint32))
    proto("qel_eeprom_smbus_write4", c_int, c_void_p, c_uint32, c_uint32)
    proto("qel_eeprom_smbus_read_word", c_int, c_void_p, c_uint8, POINTER(c_uint16))
    proto("qel_eeprom_smbus_read_block", c_int, c_void_p, c_uint8, c_void_p, c_int)
    proto("qel_eeprom_smbus_set_busaddr", c_int, c_void_p, c_int)
    proto("qel_eeprom_smbus_read_i2c_select", c_int, c_void_p, c_void_p, c_int)
    proto("qel_plt_open", c_void_p, c_int)
    proto("qel_plt_close", None, c_void_p)
    proto("qel_plt_set", c_int, c_void_p, c_char_p, c_char_p)
    proto("qel_i2c_open", c_void_p, c_uint)
    proto("qel_i2c_close", None, c_void_p)
    proto("qel_i2c_read", c_int, c_void_p, c_uint8, c_uint8, POINTER(c_uint8))
    proto("qel_i2c_write", c_int, c_void_p, c_uint8, c_uint8, c_uint8)
    proto("qel_mdio_open", c_void_p, c_uint)
    proto("qel_mdio_close", None, c_void_p)
    proto("qel_mdio_read22", c_int, c_void_p, c_uint8, c_uint8, POINTER(c_uint16))
    proto("qel_mdio_read45", c_int, c_void_p, c_uint8, c_uint8, c_uint16, POINTER(c_uint16))
    proto("qel_mdio_read22_1543", c_int, c_void_p, c_uint8, c_uint16, c_uint8, POINTER(c_uint16))
    proto("qel_ies_i2c_open", c_void_p, c_uint)
    proto("qel_cpld_open", c_void_p)
    proto("qel_cpld_close", None, c_void_p)
    proto("qel_cpld_read", c_int, c_void_p, c_int, c_uint8, POINTER(c_uint32))
    proto("qel_cpld_write", c_int, c_void_p, c_int, c_uint8, c_uint32)
    def err():
        e = ctypes.get_errno()
        return "EOPNOTSUPP" if e == errno.EOPNOTSUPP else errno.errorcode.get(e, e)
    libc = ctypes.CDLL(None)
    libc.getenv.restype = c_char_p
    def cenv(name):
        # The C environment, which the library changes behind os.environ's back.
        v = libc.getenv(name.encode())
        return v.decode() if v is not None else None
    def result(r):
        print(r if r is not None and r >= 0 else f"{r} {err()}")
    libc.sem_open.restype = c_void_p
    libc.sem_open.argtypes = [c_char_p, c_int]
    def cpld_i2c_semaphore():
        s = libc.sem_open(b"/cpld.i2c", 0)
        v = c_int(-1)
        if s:
            libc.sem_getvalue(c_void_p(s), byref(v))
        return v.value
    def count_script_runs():
        # Puts a wrapper of the port-file script first on PATH that counts its runs.
        import shutil
        real = shutil.which("qel-gr-ispf.sh")
        os.makedirs("/tmp/wrap", exist_ok=True)
        with open("/tmp/wrap/qel-gr-ispf.sh", "w") as f:
            f.write(f"#!/bin/sh\\necho ran >> /tmp/wrap/runs\\nexec {real}\\n")
        os.chmod("/tmp/wrap/qel-gr-ispf.sh", 0o755)
        os.environ["PATH"] = "/tmp/wrap:" + os.environ["PATH"]
        return lambda: open("/tmp/wrap/runs").read().count("ran") if os.path.exists("/tmp/wrap/runs") else 0
    def trace():
        # The board's trace, read the way tests outside read it.
        import subprocess
        return subprocess.run([os.environ["BOARDSIM"], "trace", os.environ["BOARDSIM_DIR"]],
                              capture_output=True, text=True, check=True).stdout.splitlines()
    def database(**keys):
        db = q.qel_plt_open(os.O_RDWR)
        for k, v in keys.items():
            q.qel_plt_set(db, k.encode(), v.encode())
        q.qel_plt_close(db)
""")


class LibBoard(Board):
    def python(self, program, check=True):
        """Runs PRELUDE + program on the board; returns (stdout lines, stderr)."""
        env = None
        if SANITIZED:
            # A sanitized library needs its runtime loaded first; the leaks of the
            # interpreter itself are not the library's.
            env = dict(os.environ, LD_PRELOAD=ASAN_RUNTIME,
                       ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        p = self.run("env", f"QELBSP={QELBSP}", f"BOARDSIM={self.boardsim}", "python3", "-c",
                     PRELUDE + textwrap.dedent(program), check=check, env=env)
        return p.stdout.splitlines(), p.stderr


@pytest.fixture
def board(source_dir, tmp_path):
    """board(yaml_text): a fresh board from the text. Files the text names relative to itself
    are looked up beside the shipped board files (plt/...)."""
    def make(yaml_text):
        if not (tmp_path / "plt").exists():
            (tmp_path / "plt").symlink_to(source_dir / "sim/boards/plt")
        return LibBoard(tmp_path / "board").init(text=textwrap.dedent(yaml_text))
    return make
