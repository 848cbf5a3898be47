"""Fixtures for the builder's probe: boards made from a few VPDs and plt db files."""
import pytest

from simboard import SOURCE_DIR, Board

# A base-board VPD that the builder accepts; tests change or drop its keys.
VPD = {"assembly.partno": "VNKA0210-0001", "assembly.revision": "02",
       "assembly.serial": "S1", "assembly.vendor": "QEL",
       "eth.mac": "02:00:00:00:00:00", "eth.macs": "16"}


class ProbeBoard(Board):
    def build(self, *args):
        """Runs qel-plt-build -p (plus args) on the board."""
        return self.run(self.bin("qel-plt-build"), "-p", *args, check=False)

    def keys(self):
        """The sealed default database as a dict, read with qel-plt-get."""
        out = self.run(self.bin("qel-plt-get")).stdout
        return dict(line.split("=", 1) for line in out.splitlines())


@pytest.fixture
def make_board(tmp_path):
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
        return ProbeBoard(tmp_path / name).init(data={"i2c": i2c, "files": files})
    return make


@pytest.fixture
def default_board(tmp_path):
    """The shipped default board (sim/boards/default.yaml)."""
    return ProbeBoard(tmp_path / "default").init(SOURCE_DIR / "sim/boards/default.yaml")
