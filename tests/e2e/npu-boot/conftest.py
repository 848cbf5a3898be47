"""Boards for the NPU boot-flash and console tools: the USB-to-SPI bridge with its flash, and
the NPU console, built from a dict per test and run through `boardsim`."""
import json
import subprocess

import pytest


def bridge(eeprom="00 ca", flash=None, **kw):
    """The mcp2210: section: a bridge with this EEPROM and, unless flash is False, a flash."""
    b = {"hidraw": 3, "eeprom": eeprom, **kw}
    if flash is not False:
        b["flash"] = {"size": 0x100000, "id": "c2 20 14", **(flash or {})}
    return b


class Board:
    def __init__(self, bin_dir, path):
        self.bin = bin_dir
        self.path = path
        self.tmp = path / "tmp"  # the board's /tmp under run

    def init(self, spec):
        f = self.path.parent / (self.path.name + ".yaml")
        f.write_text(json.dumps(spec))  # JSON is YAML
        subprocess.run([str(self.bin / "boardsim"), "init", str(self.path), str(f)], check=True)

    def run(self, tool, *args, timeout=120):
        # Decoded by hand: text mode would turn the progress display's "\r" into "\n".
        p = subprocess.run([str(self.bin / "boardsim"), "run", str(self.path), "--",
                            str(self.bin / tool), *args], capture_output=True, timeout=timeout)
        p.stdout, p.stderr = p.stdout.decode(errors="replace"), p.stderr.decode(errors="replace")
        return p

    def ctl(self, *args):
        return subprocess.run([str(self.bin / "boardsim"), "ctl", str(self.path), *args],
                              capture_output=True, text=True, check=True).stdout

    def trace(self, prefix=""):
        out = subprocess.run([str(self.bin / "boardsim"), "trace", str(self.path)],
                             capture_output=True, text=True, check=True).stdout
        return [l for l in out.splitlines() if l.startswith(prefix)]

    def clear_trace(self):
        (self.path / "trace.log").write_text("")

    def flash(self):
        """The flash's contents as they stand."""
        dump = self.path.parent / (self.path.name + "-flash.bin")
        self.ctl("spi-flash", "dump", str(dump))
        return dump.read_bytes()


@pytest.fixture
def make_board(bin_dir, tmp_path):
    """make_board(spec): a fresh board from a dict of board-file sections."""
    count = [0]

    def make(spec):
        count[0] += 1
        b = Board(bin_dir, tmp_path / f"board{count[0]}")
        b.init(spec)
        return b
    return make
