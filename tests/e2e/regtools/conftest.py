"""Fixtures of the register tools' tests: a fresh simulated board per test, the tools run on it
under `boardsim run`, and its database built from a mockup text."""
import subprocess
import textwrap

import pytest


class Board:
    def __init__(self, boardsim, path, bin_dir):
        self.boardsim = str(boardsim)
        self.path = path
        self.bin_dir = bin_dir

    def run(self, tool, *args, input=None, timeout=120):
        """Runs a program of the build (or any command, given with a slash or as a shell
        word) on the board; returns the CompletedProcess."""
        prog = str(self.bin_dir / tool) if (self.bin_dir / tool).exists() else tool
        return subprocess.run([self.boardsim, "run", str(self.path), "--", prog,
                               *[str(a) for a in args]],
                              capture_output=True, text=True, input=input, timeout=timeout)

    def sh(self, script, timeout=120):
        """A shell script on the board, with the build's programs first on PATH."""
        return subprocess.run([self.boardsim, "run", str(self.path), "--", "sh", "-c",
                               f"PATH={self.bin_dir}:$PATH\n{script}"],
                              capture_output=True, text=True, timeout=timeout)

    def database(self, keys):
        """Builds the board's database from a dict of keys and values."""
        text = "".join(f"{k}={v}\n" for k, v in keys.items())
        p = self.sh(f"cat > /tmp/mockup <<'END'\n{text}END\nqel-plt-build -m /tmp/mockup")
        assert p.returncode == 0, p.stderr

    def ctl(self, *args):
        return subprocess.run([self.boardsim, "ctl", str(self.path), *[str(a) for a in args]],
                              capture_output=True, text=True, check=True).stdout

    def trace(self, stamps=False):
        out = subprocess.run([self.boardsim, "trace", *(["-t"] if stamps else []),
                              str(self.path)], capture_output=True, text=True, check=True).stdout
        return out.splitlines()



@pytest.fixture
def board(bin_dir, tmp_path):
    """board(yaml_text): a fresh board from the text."""
    def make(yaml_text):
        f = tmp_path / "board.yaml"
        f.write_text(textwrap.dedent(yaml_text))
        b = Board(bin_dir / "boardsim", tmp_path / "board", bin_dir)
        subprocess.run([b.boardsim, "init", str(b.path), str(f)], check=True)
        return b
    return make
