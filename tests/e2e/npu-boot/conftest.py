"""Boards for the NPU boot-flash and console tools: the USB-to-SPI bridge with its flash, and
the NPU console, built from a dict per test and run through `boardsim`."""
import pytest

from simboard import Board


def bridge(eeprom="00 ca", flash=None, **kw):
    """The mcp2210: section: a bridge with this EEPROM and, unless flash is False, a flash."""
    b = {"hidraw": 3, "eeprom": eeprom, **kw}
    if flash is not False:
        b["flash"] = {"size": 0x100000, "id": "c2 20 14", **(flash or {})}
    return b


class BootBoard(Board):
    def run(self, tool, *args, timeout=120):
        """Runs a program of the build on the board; returns the CompletedProcess, whatever its
        exit status."""
        # Decoded by hand: text mode would turn the progress display's "\r" into "\n".
        p = super().run(self.bin(tool), *args, check=False, timeout=timeout, text=False)
        p.stdout, p.stderr = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
        return p

    def trace(self, prefix=""):
        """The trace's records that begin with prefix."""
        return [l for l in super().trace() if l.startswith(prefix)]

    def flash(self):
        """The flash's contents as they stand."""
        dump = self.path.parent / (self.path.name + "-flash.bin")
        self.ctl("spi-flash", "dump", dump)
        return dump.read_bytes()


@pytest.fixture
def make_board(tmp_path):
    """make_board(spec): a fresh board from a dict of board-file sections."""
    count = [0]

    def make(spec):
        count[0] += 1
        return BootBoard(tmp_path / f"board{count[0]}").init(data=spec)
    return make
