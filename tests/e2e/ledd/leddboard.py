"""The LED daemon's test board: a simulated board whose sysfs tree names the ports'
interfaces, real interfaces (taps) of the same names in a network namespace of the test's own,
and the daemon started on the board in that namespace, detached, and found again by its pid."""
import os
import re
import signal
import subprocess
import time

from simboard import Board

PREFIX = r"\d+\.\d{9} "


class Ledd(Board):
    def __init__(self, path):
        super().__init__(path)
        self.ledd = os.path.realpath(self.bin("qel-ledd"))
        self.pid = None
        self.mark = 0
        # A network namespace held open by a process of ours for the whole test.
        self.holder = subprocess.Popen(["unshare", "-n", "sleep", "3600"])
        self.netns = f"/proc/{self.holder.pid}/ns/net"
        self.wait(lambda: os.readlink(self.netns) != os.readlink("/proc/self/ns/net"))
        # Programs on the board run in that namespace.
        self.run_prefix = ["nsenter", f"--net={self.netns}"]

    # -- set-up ------------------------------------------------------------------------------

    def board(self, keys, net, taps=(), extra=None):
        """A board whose database holds keys (without the npu0. prefix), whose sysfs has the
        interfaces net (name: attributes) and /sys/block/sda/stat, and taps in the namespace
        (name or (name, address))."""
        mock = "".join(f"npu0.{k}={v}\n" for k, v in keys.items())
        board = {"ec": {"registers": {}}, "superio": {"gpio": 0}, "gpio": {0: {"lines": 32}},
                 "files": {"/opt/tovrak/plt/ledd.txt": mock},
                 "sysfs": {"net": net, "block": {"sda": {"stat": stat(5000)}}}}
        board.update(extra or {})
        self.init(data=board)
        self.run(self.bin("qel-plt-build"), "-m", "/opt/tovrak/plt/ledd.txt")
        for t in taps:
            name, addr = (t, None) if isinstance(t, str) else t
            self.ns("ip", "tuntap", "add", "dev", name, "mode", "tap")
            if addr:
                self.ns("ip", "link", "set", "dev", name, "address", addr)
        self.mark = len(self.trace())

    def ns(self, *cmd, check=True, **kw):
        """A command of the machine's (not the board's) in the test's namespace."""
        return subprocess.run([*self.run_prefix, *cmd], check=check, capture_output=True,
                              text=True, **kw)

    # -- the daemon --------------------------------------------------------------------------

    def start(self, *args):
        """Starts the daemon; returns the foreground run. Once it has detached, self.pid is the
        daemon's and its netlink socket is bound."""
        p = self.run(self.ledd, *args, check=False)
        if p.returncode == 0 and not {"-h", "--help", "-d"} & set(args):
            self.pid = self.wait(self.find_daemon)
            self.wait(self.bound)
        return p

    def find_daemon(self):
        mine = os.readlink(self.netns)
        for d in os.listdir("/proc"):
            if not d.isdigit():
                continue
            try:
                if (os.readlink(f"/proc/{d}/exe") == self.ledd
                        and os.readlink(f"/proc/{d}/ns/net") == mine):
                    return int(d)
            except OSError:
                pass
        return None

    def bound(self):
        lines = self.ns("cat", "/proc/net/netlink").stdout.splitlines()[1:]
        return any(l.split()[1] == "0" and int(l.split()[2]) == self.pid for l in lines)

    def alive(self):
        return self.pid is not None and os.path.exists(f"/proc/{self.pid}") and \
            "zombie" not in open(f"/proc/{self.pid}/status").read()

    def stop(self):
        """SIGTERM to the daemon; returns its line of exits.log."""
        os.kill(self.pid, signal.SIGTERM)
        line = self.wait(lambda: next((l for l in self.exits() if l.startswith(f"{self.pid} ")),
                                      None))
        self.pid = None
        return line

    def exits(self):
        p = self.path / "exits.log"
        return p.read_text().splitlines() if p.exists() else []

    # -- what it did -------------------------------------------------------------------------

    def new_trace(self):
        """Trace records since the last call (or the board's set-up)."""
        t = self.trace()
        new, self.mark = t[self.mark:], len(t)
        return new

    @staticmethod
    def wait(cond, timeout=10.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            v = cond()
            if v:
                return v
            time.sleep(0.05)
        raise AssertionError("timed out waiting")

    def close(self):
        if self.pid and self.alive():
            os.kill(self.pid, signal.SIGKILL)
        self.holder.kill()
        self.holder.wait()


def stat(counter):
    """A /sys/block/sda/stat line whose sectors read plus written are counter."""
    return f"   100 0 {counter // 2} 50 200 0 {counter - counter // 2} 70 0 90 120"


def ec_writes(trace):
    return [(int(m[1], 16), int(m[2], 16)) for l in trace
            if (m := re.fullmatch(r"ec write reg=0x(\w+) data=0x(\w+)", l))]


def pin_levels(trace):
    """The super-I/O pin block as written, after each write."""
    return [int(m[1], 16) for l in trace if (m := re.fullmatch(r"port outb 0x0a02 data=0x(\w+)", l))]
