"""A simulated PCI bus with NPUs for npu-remote-reset: a board whose sysfs tree libpci reads,
whose NPUs' BAR0 ranges the NPU model serves behind "/dev/mem" and whose other BARs are plain
memory, run through `boardsim run`; and the fake debug probe of the GDB protocol."""
import json
import os
import re
import struct
import subprocess
import sys

from simboard import Board

NPU_VENDOR = 0x177D
MEM64_PREF = 0x14220C  # kernel resource flags of a 64-bit prefetchable memory BAR

# CSRs the reset sequence touches.
BOOT_CTL = 0x87E006001600
RST_SOFT_RST = 0x87E006001680
CORE_POWER = 0x87E006001700
CORE_AVAIL = 0x87E006001738
CORE_RESET = 0x87E006001740
MIDR = 0x87A008000D00
BAR_CTL_P2 = 0x87E0C00000A8 + 2 * 0x1000000
CTL_STREAM_P2 = 0x87E0C00004D0 + 2 * 0x1000000


class NpuBoard(Board):
    """Built up by the tests, compiled into a board file and set up with `boardsim init` at the
    first run; model settings given after that go in through `boardsim ctl DIR npu`."""

    def __init__(self, path):
        super().__init__(path)
        self.pci = {}
        self.mem = {}
        self.bar0 = {}
        self.settings = {}
        self.lines = []
        self.ready = False

    def add_device(self, slot, device, vendor=NPU_VENDOR, bar0=None, bar2=None, bar4=None,
                   config_bars=True, npu=True):
        """A PCI function; its BAR0 is an NPU model (npu=True) and BAR2/BAR4 plain memory."""
        bars = {0: bar0, 2: bar2, 4: bar4}
        attrs = {"vendor": f"0x{vendor:04x}", "device": f"0x{device:04x}", "class": "0x0b4000",
                 "irq": "0", "revision": "0x00", "subsystem_vendor": f"0x{vendor:04x}",
                 "subsystem_device": "0x0000"}
        res = []
        for i in range(13):
            b = bars.get(i)
            if b:
                res.append(f"0x{b[0]:016x} 0x{b[0] + b[1] - 1:016x} 0x{MEM64_PREF:016x}")
            else:
                res.append(f"0x{0:016x} 0x{0:016x} 0x{0:016x}")
        attrs["resource"] = "\n".join(res)
        config = bytearray(256)
        struct.pack_into("<HHHH", config, 0, vendor, device, 0, 0)
        config[0x0B] = 0x0B
        if config_bars:
            for i, b in bars.items():
                if b:
                    struct.pack_into("<Q", config, 0x10 + 4 * i, b[0] | 0xC)
        attrs["config"] = {"hex": config.hex()}
        self.pci[slot] = attrs
        for i, b in bars.items():
            if b and i == 0 and npu:
                self.bar0[f"0x{b[0]:x}"] = b[1]
            elif b:
                self.mem[f"0x{b[0]:x}"] = {"size": b[1]}
        return self.path / "sys/devices/pci0000:00" / slot

    def add_npu(self, slot="0000:01:00.0", device=0xA300, index=0, **kw):
        base = 0x20000000000 + index * 0x100000000
        return self.add_device(slot, device, bar0=(base, 0x800000),
                               bar2=(base + 0x10000000, 0x400000),
                               bar4=(base + 0x20000000, 0x100000), **kw)

    def model(self, *lines):
        """NPU model settings, "key value..." as `boardsim ctl DIR npu` takes them."""
        self.lines.extend(lines)

    def setup(self):
        if not self.ready:
            npu = dict(self.settings, bar0=self.bar0)
            self.init(data={"sysfs": {"pci": self.pci}, "mem": self.mem, "npu": npu})
            self.ready = True
        for line in self.lines:
            self.ctl("npu", *line.split())
        self.lines = []

    def tool(self, program, *args, env=None, timeout=30):
        """Runs a program of the build on the board, set up first, in a plain environment."""
        self.setup()
        full_env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "TZ": "UTC"}
        full_env.update(env or {})
        return self.run(self.bin(program), *args, check=False, env=full_env, timeout=timeout)

    def reset(self, *args, **kw):
        return self.tool("npu-remote-reset", *args, **kw)

    def trace(self, kind=None):
        """The trace, or only the NPU model's records of that kind (csr, bar0, reset, ...)."""
        return [l for l in super().trace() if kind is None or l.split()[1] == kind]

    def lock_files(self):
        return sorted(p.name for p in self.tmp.iterdir()
                      if p.name.startswith("ziru-remote-lock"))


def cn83xx(board, **kw):
    """A CN83xx on PCIe port 2 that comes out of a chip reset with every core held in reset
    and core 0 powered down; its MAC-number register answers all ones twice first."""
    d = board.add_npu(**kw)
    board.settings = {
        "family": "tx", "mac_busy": 2, "mac_number": "0x2",
        "csr": {f"0x{MIDR:x}": "0x430f0a31", f"0x{BOOT_CTL:x}": "0x0000000000000f0e",
                f"0x{BAR_CTL_P2:x}": "0x1", f"0x{CTL_STREAM_P2:x}": "0x00000000abcd0045",
                f"0x{CORE_AVAIL:x}": "0xffffff", f"0x{CORE_RESET:x}": "0x0"},
        "after_reset": {f"0x{CORE_RESET:x}": "0xffffff", f"0x{CORE_POWER:x}": "0xfffff1"},
    }
    return d


# The fake debug probe of the GDB protocol.
PROBE = "sim/gdbprobe/gdbprobe.py"
AVAIL = 0x87E006001738
RESET_REG = 0x87E006001740


class FakeProbe:
    def __init__(self, source_dir, tmp_path, config):
        self.log_path = tmp_path / "probe.log"
        cfg = tmp_path / "probe.json"
        cfg.write_text(json.dumps(config))
        self.proc = subprocess.Popen([sys.executable, str(source_dir / PROBE), str(cfg),
                                      str(self.log_path)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        self.base = int(self.proc.stdout.readline().split()[1])

    def protocol(self, base=None):
        return f"GDB:127.0.0.1,{self.base if base is None else base}"

    def log(self):
        return self.log_path.read_text().splitlines() if self.log_path.exists() else []

    def packets(self):
        return [l for l in self.log() if re.match(r"\d+> ", l)]

    def stop(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=10)


def plain(line):
    return re.sub(r"\x1b\[[0-9;]*m", "", line)


def messages(out):
    """The layer's messages without colour and time stamp."""
    return [re.sub(r"^\d\d-\d\d \d\d:\d\d:\d\d: *", "", plain(l)) for l in out.splitlines()]


def run_on_probe(board, p, *args, program="npu-remote-probe", debug="1", protocol=None):
    env = {"ZIRU_REMOTE_PROTOCOL": protocol or p.protocol(), "ZIRU_REMOTE_DEBUG": debug}
    return board.tool(program, *args, env=env)


def results(out):
    return [l for l in map(plain, out.splitlines()) if re.fullmatch(r"0x[0-9a-f]+|[0-9a-f]+", l)]
