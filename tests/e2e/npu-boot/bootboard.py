"""The NPU boot-flash and console tools' boards: the USB-to-SPI bridge with its flash, and the
NPU console, run through `boardsim`."""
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
