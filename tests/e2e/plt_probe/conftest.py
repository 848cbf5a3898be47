"""Fixtures for the builder's probe: boards made from a few VPDs and plt db files."""
import json
import subprocess

import pytest

# A base-board VPD that the builder accepts; tests change or drop its keys.
VPD = {"assembly.partno": "VNKA0210-0001", "assembly.revision": "02",
       "assembly.serial": "S1", "assembly.vendor": "QEL",
       "eth.mac": "02:00:00:00:00:00", "eth.macs": "16"}


class Board:
    def __init__(self, boardsim, bin_dir, path):
        self.boardsim, self.bin_dir, self.path = str(boardsim), bin_dir, path

    def run(self, *cmd):
        return subprocess.run([self.boardsim, "run", str(self.path), "--", *cmd],
                              capture_output=True, text=True)

    def build(self, *args):
        """Runs qel-plt-build -p (plus args) on the board."""
        return self.run(str(self.bin_dir / "qel-plt-build"), "-p", *args)

    def keys(self):
        """The sealed default database as a dict, read with qel-plt-get."""
        p = self.run(str(self.bin_dir / "qel-plt-get"))
        assert p.returncode == 0, p.stderr
        return dict(line.split("=", 1) for line in p.stdout.splitlines())

    def ctl(self, *args):
        subprocess.run([self.boardsim, "ctl", str(self.path), *args], check=True,
                       capture_output=True)

    def tmp(self, name):
        """A file of the board's /tmp, seen from outside."""
        return self.path / "tmp" / name

    def trace(self):
        return subprocess.run([self.boardsim, "trace", str(self.path)], check=True,
                              capture_output=True, text=True).stdout.splitlines()


@pytest.fixture
def make_board(bin_dir, tmp_path):
    """make_board(vpds={bus: keys}, plt={file name: text}, buses=...): a fresh board.

    Every bus 0 to 7 is an adapter; a bus in vpds carries a VPD EEPROM at 0x57 programmed
    with those keys."""
    def make(vpds=None, plt=None, name="board"):
        vpds = {0: VPD} if vpds is None else vpds
        i2c = {}
        for bus in range(8):
            devices = {}
            if bus in vpds:
                devices["0x57"] = {"type": "eeprom", "size": 256, "vpd": vpds[bus]}
            i2c[str(bus)] = {"kind": "smbus", "devices": devices}
        files = {"/opt/tovrak/plt": {"dir": True}}
        for fname, text in (plt or {}).items():
            files["/opt/tovrak/plt/" + fname] = text
        board_file = tmp_path / f"{name}.yaml"
        board_file.write_text(json.dumps({"i2c": i2c, "files": files}))
        b = Board(bin_dir / "boardsim", bin_dir, tmp_path / name)
        subprocess.run([b.boardsim, "init", str(b.path), str(board_file)], check=True)
        return b
    return make
