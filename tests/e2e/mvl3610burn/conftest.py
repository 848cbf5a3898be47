"""A simulated board with two 88X3610 PHYs (sim/boards/phy3610.yaml) for the PHY flasher."""
import subprocess

import pytest

DEFAULT_MOCKUP = "/etc/tovrak/plt.mockup"


class PhyBoard:
    def __init__(self, bin_dir, path):
        self.bin_dir = bin_dir
        self.boardsim = str(bin_dir / "boardsim")
        self.prog = str(bin_dir / "mvl3610burn")
        self.path = path
        self.tmp = path / "tmp"  # the board's /tmp

    def run(self, *cmd, **kw):
        return subprocess.run([self.boardsim, "run", str(self.path), "--", *cmd],
                              capture_output=True, text=True, **kw)

    def burn(self, *args, **kw):
        """Runs mvl3610burn on the board; returns the CompletedProcess."""
        return self.run(self.prog, *args, **kw)

    def sh(self, script):
        return self.run("sh", "-c", script)

    def ctl(self, *args):
        p = subprocess.run([self.boardsim, "ctl", str(self.path), *map(str, args)],
                           capture_output=True, text=True)
        assert p.returncode == 0, p.stderr
        return p.stdout

    def cpld(self, name, reg):
        return int(self.ctl("cpld", name, reg), 16)

    def load_db(self, lines=None):
        """Builds the platform database from the board's mockup, or from these lines."""
        src = DEFAULT_MOCKUP
        if lines is not None:
            (self.tmp / "db.mockup").write_text("".join(l + "\n" for l in lines))
            src = "/tmp/db.mockup"
        p = self.run(str(self.bin_dir / "qel-plt-build"), "-m", src)
        assert p.returncode == 0, p.stderr

    def mdio_trace(self):
        lines = (l.split(" ", 1)[1] for l in (self.path / "trace.log").read_text().splitlines())
        return [l for l in lines if l.startswith("mdio-1 ")]

    def clear_trace(self):
        (self.path / "trace.log").write_text("")

    def image(self, name, size, version):
        """An application image of that size and version in the board's /tmp."""
        v = ".".join(str((version >> s) & 0xFF) for s in (24, 16, 8, 0))
        subprocess.run([str(self.bin_dir / "mkphyimg"), "-o", str(self.tmp / name),
                        "-s", f"APP:{size - 32}:0x100000:0:0:{v}"], check=True)
        return "/tmp/" + name


@pytest.fixture
def board(bin_dir, source_dir, tmp_path):
    """A fresh board, PHYs held in reset, database loaded from the board's mockup."""
    b = PhyBoard(bin_dir, tmp_path / "board")
    subprocess.run([b.boardsim, "init", str(b.path), str(source_dir / "sim/boards/phy3610.yaml")],
                   check=True)
    b.load_db()
    return b


@pytest.fixture
def bare_board(bin_dir, source_dir, tmp_path):
    """The same board without a platform database."""
    b = PhyBoard(bin_dir, tmp_path / "board")
    subprocess.run([b.boardsim, "init", str(b.path), str(source_dir / "sim/boards/phy3610.yaml")],
                   check=True)
    return b
