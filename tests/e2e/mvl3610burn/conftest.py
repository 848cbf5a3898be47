"""A simulated board with two 88X3610 PHYs (sim/boards/phy3610.yaml) for the PHY flasher."""
import subprocess

import pytest

from simboard import SOURCE_DIR, Board

DEFAULT_MOCKUP = "/etc/tovrak/plt.mockup"


class PhyBoard(Board):
    def __init__(self, path):
        super().__init__(path)
        self.prog = self.bin("mvl3610burn")

    def burn(self, *args, **kw):
        """Runs mvl3610burn on the board; returns the CompletedProcess."""
        return self.run(self.prog, *args, check=False, **kw)

    def cpld(self, name, reg):
        return int(self.ctl("cpld", name, reg).stdout, 16)

    def load_db(self, lines=None):
        """Builds the platform database from the board's mockup, or from these lines."""
        src = DEFAULT_MOCKUP
        if lines is not None:
            (self.tmp / "db.mockup").write_text("".join(l + "\n" for l in lines))
            src = "/tmp/db.mockup"
        self.run(self.bin("qel-plt-build"), "-m", src)

    def mdio_trace(self):
        return [l for l in self.trace() if l.startswith("mdio-1 ")]

    def image(self, name, size, version):
        """An application image of that size and version in the board's /tmp."""
        v = ".".join(str((version >> s) & 0xFF) for s in (24, 16, 8, 0))
        subprocess.run([self.bin("mkphyimg"), "-o", str(self.tmp / name),
                        "-s", f"APP:{size - 32}:0x100000:0:0:{v}"], check=True)
        return "/tmp/" + name


@pytest.fixture
def bare_board(tmp_path):
    """A fresh board, PHYs held in reset, without a platform database."""
    return PhyBoard(tmp_path / "board").init(SOURCE_DIR / "sim/boards/phy3610.yaml")


@pytest.fixture
def board(bare_board):
    """The same board with the database loaded from the board's mockup."""
    bare_board.load_db()
    return bare_board
