"""Fixtures of the register tools' tests: a fresh simulated board per test, the tools run on it
under `boardsim run`, and its database built from a mockup text."""
import textwrap

import pytest

from simboard import Board


class RegBoard(Board):
    def run(self, tool, *args, input=None, timeout=120):
        """Runs a program of the build by name (or any other command) on the board; returns the
        CompletedProcess, whatever its exit status."""
        prog = self.bin(tool) if (self.bin_dir / tool).exists() else tool
        return super().run(prog, *args, check=False, input=input, timeout=timeout)

    def database(self, keys):
        """Builds the board's database from a dict of keys and values."""
        (self.tmp / "mockup").write_text("".join(f"{k}={v}\n" for k, v in keys.items()))
        p = self.run("qel-plt-build", "-m", "/tmp/mockup")
        assert p.returncode == 0, p.stderr


@pytest.fixture
def board(tmp_path):
    """board(yaml_text): a fresh board from the text."""
    return lambda yaml_text: RegBoard(tmp_path / "board").init(text=textwrap.dedent(yaml_text))
