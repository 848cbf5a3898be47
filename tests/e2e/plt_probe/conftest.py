"""Fixtures for the builder's probe: boards made from a few VPDs and plt db files."""
import pytest

from probeboard import VPD, ProbeBoard
from simboard import SOURCE_DIR


@pytest.fixture
def make_board(tmp_path):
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
        return ProbeBoard(tmp_path / name).init(data=board)
    return make


@pytest.fixture
def default_board(tmp_path):
    """The shipped default board (sim/boards/default.yaml)."""
    return ProbeBoard(tmp_path / "default").init(SOURCE_DIR / "sim/boards/default.yaml")
