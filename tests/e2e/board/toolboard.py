"""The board tools' tests' boards: a simulated board with its platform database built from a
few keys, and the tools run on it by name."""
import os
import textwrap

from simboard import Board


class ToolBoard(Board):
    def run(self, *cmd):
        """Runs a command on the board, the built tools first on PATH; returns the
        CompletedProcess, whatever its exit status."""
        env = dict(os.environ, PATH=f"{self.bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                   LC_ALL="C")
        return super().run(*cmd, check=False, env=env, timeout=120)

    def tool(self, name, *args):
        """Runs a built tool with the arguments (any type, as text); returns (status, stdout,
        stderr)."""
        p = self.run(name, *args)
        return p.returncode, p.stdout, p.stderr

    def database(self, keys):
        """Builds the board's platform database from key=value pairs (None values left out)."""
        lines = "".join(f"{k}={v}\n" for k, v in keys.items() if v is not None)
        (self.tmp / "mockup.txt").write_text(lines)
        p = self.run("qel-plt-build", "-m", "/tmp/mockup.txt")
        assert p.returncode == 0, p.stderr
        (self.tmp / "mockup.txt").unlink()


def phy_keys(phys, extra=None):
    """npu0 keys from a list of per-phy dicts ({"label": "1", "pin.present": ...})."""
    keys = {}
    for n, k in enumerate(phys):
        keys.update({f"npu0.phy{n}.{name}": v for name, v in k.items()})
    keys.update(extra or {})
    return keys


def new_board(directory, name, yaml_text, keys):
    """A fresh board in directory/name from the text, its database built from keys (None: the
    board has no database)."""
    b = ToolBoard(directory / name).init(text=textwrap.dedent(yaml_text))
    if keys is not None:
        b.database(keys)
    return b
