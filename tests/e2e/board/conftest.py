"""Fixtures of the board tools' tests: a fresh simulated board per test, its platform database,
and the tools run on it."""
import subprocess
import textwrap

import pytest

# Writes the default database from a dict of keys, with the library's own writer.
WRITE_DB = """
import ctypes, os, sys
q = ctypes.CDLL(os.environ["QELBSP"])
q.qel_plt_open.restype = ctypes.c_void_p
q.qel_plt_set.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
q.qel_plt_close.argtypes = [ctypes.c_void_p]
db = q.qel_plt_open(os.O_RDWR)
for k, v in %r.items():
    q.qel_plt_set(db, k.encode(), v.encode())
q.qel_plt_close(db)
"""


class Board:
    def __init__(self, bin_dir, path, qelbsp):
        self.bin_dir = bin_dir
        self.boardsim = str(bin_dir / "boardsim")
        self.path = path
        self.qelbsp = str(qelbsp)

    def database(self, keys):
        subprocess.run([self.boardsim, "run", str(self.path), "--", "env",
                        f"QELBSP={self.qelbsp}", "python3", "-c", WRITE_DB % (keys,)], check=True)

    def run(self, tool, *args):
        """Runs a board tool; returns (status, stdout, stderr)."""
        p = subprocess.run([self.boardsim, "run", str(self.path), "--", str(self.bin_dir / tool),
                            *map(str, args)], capture_output=True, text=True, timeout=60)
        return p.returncode, p.stdout, p.stderr

    def ctl(self, *args):
        return subprocess.run([self.boardsim, "ctl", str(self.path), *map(str, args)],
                              check=True, capture_output=True, text=True).stdout

    def trace(self):
        return subprocess.run([self.boardsim, "trace", str(self.path)], capture_output=True,
                              text=True, check=True).stdout.splitlines()


@pytest.fixture
def board(bin_dir, build_dir, tmp_path):
    """board(yaml_text): a fresh board from the text."""
    def make(yaml_text):
        f = tmp_path / "board.yaml"
        f.write_text(textwrap.dedent(yaml_text))
        b = Board(bin_dir, tmp_path / "board", build_dir / "lib/libqelbsp.so.1")
        subprocess.run([b.boardsim, "init", str(b.path), str(f)], check=True)
        return b
    return make
