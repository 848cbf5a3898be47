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
    """make_board(vpds={bus: keys}, plt={file name: text}, ...): a fresh board.

    Every bus 0 to 7 is an adapter; a bus in vpds carries a VPD EEPROM at 0x57 programmed
    with those keys. modules={(bus, address): (select, keys)} adds module VPD EEPROMs that
    answer while their select line "gpio:CHIP:LINE:LEVEL" holds its level; cpld={reg: value}
    gives the board a main CPLD at I3C target 24; files={path: entry} adds board files."""
    def make(vpds=None, plt=None, name="board", modules=None, cpld=None, files=None):
        vpds = {0: VPD} if vpds is None else vpds
        i2c = {}
        for bus in range(8):
            devices = {}
            if bus in vpds:
                devices["0x57"] = {"type": "eeprom", "size": 256, "vpd": vpds[bus]}
            for (mbus, address), (select, keys) in (modules or {}).items():
                if mbus == bus:
                    devices[hex(address)] = {"type": "eeprom", "size": 256, "select": select,
                                             "vpd": keys}
            i2c[str(bus)] = {"kind": "smbus", "devices": devices}
        all_files = {"/opt/tovrak/plt": {"dir": True}, **(files or {})}
        for fname, text in (plt or {}).items():
            all_files["/opt/tovrak/plt/" + fname] = text
        board = {"i2c": i2c, "files": all_files, "gpio": {"0": {"lines": 64}}}
        if cpld is not None:
            board["cpld"] = {"main": {"i3c": 24, "registers": {
                hex(r): v for r, v in cpld.items()}}}
        board_file = tmp_path / f"{name}.yaml"
        board_file.write_text(json.dumps(board))
        b = Board(bin_dir / "boardsim", bin_dir, tmp_path / name)
        subprocess.run([b.boardsim, "init", str(b.path), str(board_file)], check=True)
        return b
    return make
