"""Fixtures for the simulator's own end-to-end tests: a fresh board per test."""
import subprocess

import pytest


class Board:
    def __init__(self, boardsim, path):
        self.boardsim = str(boardsim)
        self.path = path

    def init(self, board_file):
        subprocess.run([self.boardsim, "init", str(self.path), str(board_file)], check=True)

    def run(self, *cmd, check=True, **kw):
        """Runs cmd on the board; returns the CompletedProcess (text)."""
        p = subprocess.run([self.boardsim, "run", str(self.path), "--", *cmd],
                           capture_output=True, text=True, **kw)
        if check and p.returncode != 0:
            raise AssertionError(f"{cmd} exited {p.returncode}: {p.stderr}")
        return p

    def sh(self, script, **kw):
        return self.run("sh", "-c", script, **kw)

    def ctl(self, *args, check=True):
        return subprocess.run([self.boardsim, "ctl", str(self.path), *args],
                              capture_output=True, text=True, check=check)

    def trace(self):
        out = subprocess.run([self.boardsim, "trace", str(self.path)],
                             capture_output=True, text=True, check=True).stdout
        return out.splitlines()

    def clear_trace(self):
        (self.path / "trace.log").write_text("")


@pytest.fixture
def make_board(bin_dir, source_dir, tmp_path):
    """make_board(yaml_text=None): a fresh board from the text, or the default board."""
    def make(yaml_text=None, name="board", base=None):
        b = Board(bin_dir / "boardsim", (base or tmp_path) / name)
        if yaml_text is None:
            b.init(source_dir / "sim/boards/default.yaml")
        else:
            f = tmp_path / f"{name}.yaml"
            f.write_text(yaml_text)
            b.init(f)
        return b
    return make
