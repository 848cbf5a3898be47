"""The end-to-end tests' one way onto a simulated board.

`Board` wraps the `boardsim` command line for a board folder: `init` makes (or resets) the
board from a board file, its YAML text or a dict; `run` and `sh` run programs on it; `ctl`
looks at and changes it from outside; `trace` reads its transaction trace, `calls` the calls
of the stand-ins of outside programs in it, and `clear_trace` starts the trace afresh. Tests
see the trace only through these, never through trace.log or programs.log. `syslog` reads
what programs on the board logged through /dev/log.

An area's conftest.py builds its fixtures on `Board` and adds, in a subclass there, only the
steps of its own programs (building the database, running the flasher, ...). What the area's
tests import too (the subclass, constants, helpers) lives in a module of a name of its own
beside them (board/toolboard.py, npu-remote/npuboard.py, ...), never in conftest.py: run as one
pytest, the whole tree's conftest modules share that name. `boardsim()` runs any other boardsim
command, for the tests of the simulator's own refusals.
"""
import json
import os
import pathlib
import subprocess

SOURCE_DIR = pathlib.Path(os.environ.get("QEL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("QEL_BUILD_DIR", SOURCE_DIR / "build"))
BIN_DIR = BUILD_DIR / "bin"
BOARDSIM = str(BIN_DIR / "boardsim")
# The sanitized pass of make check: the build's dynamic programs and libraries carry ASan and
# UBSan, whose settings (where reports go, leak checks) every program run must keep.
SANITIZED = os.environ.get("QEL_SANITIZED") == "1"
ASAN_RUNTIME = os.environ.get("QEL_ASAN_RUNTIME")
SANITIZER_VARS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS")


def _checked(p, what, check):
    if check and p.returncode != 0:
        raise AssertionError(f"{what} exited {p.returncode}: {p.stderr}")
    return p


def boardsim(*args, check=True):
    """`boardsim ARGS...`; returns the CompletedProcess (text). check: a nonzero exit fails."""
    args = [str(a) for a in args]
    p = subprocess.run([BOARDSIM, *args], capture_output=True, text=True)
    return _checked(p, "boardsim " + " ".join(args), check)


class Board:
    def __init__(self, path):
        self.path = pathlib.Path(path)
        self.tmp = self.path / "tmp"  # the board's /tmp, seen from outside
        self.bin_dir = BIN_DIR
        self.boardsim = BOARDSIM
        # Words put before `boardsim run` (say, nsenter into a namespace of the test's own).
        self.run_prefix = []

    def init(self, board_file=None, *, text=None, data=None):
        """Makes the board from board_file, or from YAML text or a dict written to DIR.yaml
        beside the board (files it names relative to itself are looked up there). Returns the
        board."""
        if board_file is None:
            board_file = self.path.parent / (self.path.name + ".yaml")
            board_file.write_text(text if text is not None else json.dumps(data))
        boardsim("init", self.path, board_file)
        return self

    def bin(self, name):
        """The path of a program of the build."""
        return str(self.bin_dir / name)

    def run(self, *cmd, check=True, env=None, **kw):
        """Runs cmd on the board; returns the CompletedProcess (text). check: a nonzero exit
        fails the test. env: the whole environment (default: the test's own; the sanitizers'
        settings are kept either way). Other keywords
        (cwd, timeout, input, text=False for bytes) go to subprocess.run."""
        cmd = [str(c) for c in cmd]
        if env is not None:
            env = {**{v: os.environ[v] for v in SANITIZER_VARS if v in os.environ}, **env}
        kw.setdefault("text", True)
        p = subprocess.run([*self.run_prefix, BOARDSIM, "run", str(self.path), "--", *cmd],
                           capture_output=True, env=env, **kw)
        return _checked(p, str(cmd), check)

    def sh(self, script, **kw):
        return self.run("sh", "-c", script, **kw)

    def ctl(self, *args, check=True):
        """`boardsim ctl DIR ARGS...`; returns the CompletedProcess (its stdout: what ctl
        printed)."""
        return boardsim("ctl", self.path, *args, check=check)

    def trace(self, stamps=False):
        """The trace's records, one string each; stamps: each begins with its time in ns."""
        return boardsim("trace", *(["-t"] if stamps else []), self.path).stdout.splitlines()

    def calls(self):
        """The calls of the stand-ins of outside programs ("NAME ARG..."), in order."""
        return [l[len("prog: "):] for l in self.trace() if l.startswith("prog: ")]

    def clear_trace(self):
        boardsim("trace", "--clear", self.path)

    def syslog(self):
        """The lines logged on the board through /dev/log, as they stand."""
        log = self.path / "syslog.log"
        return log.read_text().splitlines() if log.exists() else []
