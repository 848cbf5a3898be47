"""The board tools' tests' boards: a simulated board with its platform database built from a
few keys, and the tools run on it by name."""
import os
import subprocess
import textwrap


class Board:
    def __init__(self, boardsim, bin_dir, path):
        self.boardsim, self.bin_dir, self.path = str(boardsim), bin_dir, path

    def run(self, *cmd):
        """Runs a command on the board, the built tools first on PATH."""
        env = dict(os.environ, PATH=f"{self.bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}",
                   LC_ALL="C")
        return subprocess.run([self.boardsim, "run", str(self.path), "--", *cmd],
                              capture_output=True, text=True, env=env, timeout=120)

    def tool(self, name, *args):
        """Runs a built tool with the arguments (any type, as text); returns (status, stdout,
        stderr)."""
        p = self.run(name, *map(str, args))
        return p.returncode, p.stdout, p.stderr

    def database(self, keys):
        """Builds the board's platform database from key=value pairs (None values left out)."""
        lines = "".join(f"{k}={v}\n" for k, v in keys.items() if v is not None)
        self.tmp("mockup.txt").write_text(lines)
        p = self.run("qel-plt-build", "-m", "/tmp/mockup.txt")
        assert p.returncode == 0, p.stderr
        self.tmp("mockup.txt").unlink()

    def ctl(self, *args):
        return subprocess.run([self.boardsim, "ctl", str(self.path), *map(str, args)], check=True,
                              capture_output=True, text=True).stdout.strip()

    def tmp(self, name):
        """A file of the board's /tmp, seen from outside."""
        return self.path / "tmp" / name

    def trace(self):
        return subprocess.run([self.boardsim, "trace", str(self.path)], check=True,
                              capture_output=True, text=True).stdout.splitlines()


def phy_keys(phys, extra=None):
    """npu0 keys from a list of per-phy dicts ({"label": "1", "pin.present": ...})."""
    keys = {}
    for n, k in enumerate(phys):
        keys.update({f"npu0.phy{n}.{name}": v for name, v in k.items()})
    keys.update(extra or {})
    return keys


def new_board(bin_dir, directory, name, yaml_text, keys):
    """A fresh board in directory/name from the text, its database built from keys (None: the
    board has no database)."""
    f = directory / f"{name}.yaml"
    f.write_text(textwrap.dedent(yaml_text))
    b = Board(bin_dir / "boardsim", bin_dir, directory / name)
    subprocess.run([b.boardsim, "init", str(b.path), str(f)], check=True)
    if keys is not None:
        b.database(keys)
    return b
