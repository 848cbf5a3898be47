"""A board for the firmware updaters: platform database, firmware folder, stand-in flashers.

The board and the firmware folder live in the build tree, outside /tmp, so that the folder
stays visible to the updaters under `boardsim run`, whose /tmp is the board's own.
"""
from simboard import SOURCE_DIR, Board


class FwBoard(Board):
    def __init__(self, root):
        super().__init__(root / "board")
        self.init(text="{}")
        self.root = root
        self.npu_tmp = self.path / "npu" / "tmp"  # the NPU's /tmp, filled by qel-scp-to.sh
        self.fw = root / "fw"                     # TOVRAK_FW_DIR
        self.host_bin = root / "host-bin"         # host programs built elsewhere in the tree
        for d in (self.npu_tmp, self.fw, self.host_bin):
            d.mkdir(parents=True)
        # The host's own flasher is not under test here: let the stand-in answer for it.
        (self.host_bin / "mvl3610burn").symlink_to(SOURCE_DIR / "sim/standins/npu/mvl3610burn")

    def update(self, tool, *args, cwd=None, **env):
        """Runs a program of the build on the board; keywords set (None: unset) variables."""
        full_env = {
            "PATH": f"{self.host_bin}:/usr/sbin:/usr/bin:/sbin:/bin",
            "TOVRAK_FW_DIR": str(self.fw),
            "LANG": "C",
        }
        full_env.update(env)
        full_env = {k: v for k, v in full_env.items() if v is not None}
        return self.run(self.bin(tool), *args, check=False, env=full_env, cwd=cwd or self.root,
                        timeout=60)

    def database(self, keys):
        """Builds the platform database from a dict of full keys."""
        mockup = self.root / "mockup.txt"
        mockup.write_text("".join(f"{k}={v}\n" for k, v in keys.items()))
        r = self.update("qel-plt-build", "-m", str(mockup))
        assert r.returncode == 0, r.stderr

    def phy(self, flasher, bus, addr, version=None, model=None, flash_status=None):
        for name, value in (("version", version), ("model", model),
                            ("flash-status", flash_status)):
            if value is not None:
                self.ctl("program", flasher, f"b{bus}d{addr}/{name}", value)

    def image(self, subdir, name, content=None):
        d = self.fw / subdir
        d.mkdir(parents=True, exist_ok=True)
        (d / name).write_text(content if content is not None else f"image {name}\n")
        return d / name

    def log(self):
        """The calls of the stand-ins, in order."""
        return self.calls()


def phys(*entries, partno="VNKA0001-0001", extra=None):
    """Database keys for a board whose phys carry the given (key-suffix, value, more) triples."""
    keys = {"npu0.assembly.partno": partno} if partno else {}
    for n, (kind, value, more) in enumerate(entries):
        keys[f"npu0.phy{n}.label"] = str(n + 1)
        if kind:
            keys[f"npu0.phy{n}.{kind}"] = value
        for k, v in (more or {}).items():
            keys[f"npu0.phy{n}.{k}"] = v
    keys.update(extra or {})
    return keys
