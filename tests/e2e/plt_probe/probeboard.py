"""The builder's probe's boards, with the builder and the database reader run on them."""
from simboard import Board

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
