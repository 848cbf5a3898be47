"""A private board for the firmware updaters: platform database, firmware folder, stand-ins.

Every program runs in its own mount namespace whose /tmp is the board's host-tmp folder, so the
database and the copied images never reach the machine's /tmp. The board lives in the build
tree, outside /tmp, so that it stays visible inside the namespace.
"""
import pathlib
import subprocess

PRIVATE_TMP = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "with-private-tmp"


class Board:
    def __init__(self, root, source_dir, bin_dir):
        self.root = root
        self.dir = root / "board"                 # BOARDSIM_DIR
        self.host_tmp = self.dir / "host-tmp"     # the host's /tmp while a program runs
        self.npu_tmp = self.dir / "npu" / "tmp"   # the NPU's /tmp, filled by qel-scp-to.sh
        self.fw = root / "fw"                     # TOVRAK_FW_DIR
        self.host_bin = root / "host-bin"         # host programs built elsewhere in the tree
        self.bin_dir = bin_dir
        self.standins = source_dir / "sim" / "standins"
        for d in (self.host_tmp, self.npu_tmp, self.fw, self.host_bin):
            d.mkdir(parents=True)
        # The host's own flasher is not under test here: let the stand-in answer for it.
        (self.host_bin / "mvl3610burn").symlink_to(self.standins / "npu" / "mvl3610burn")

    def env(self, **extra):
        env = {
            "PATH": f"{self.standins / 'host'}:{self.host_bin}:/usr/sbin:/usr/bin:/sbin:/bin",
            "BOARDSIM_DIR": str(self.dir),
            "TOVRAK_FW_DIR": str(self.fw),
            "LANG": "C",
        }
        env.update(extra)
        return {k: v for k, v in env.items() if v is not None}

    def sh(self, argv, env=None, cwd=None):
        """Runs argv with the board's /tmp in place of the machine's."""
        wrap = [str(PRIVATE_TMP), "--bind", str(self.host_tmp), "--"]
        env = dict(env or self.env())
        env["QEL_KEEP_DIRS"] = f"{self.root}:{self.bin_dir}"
        return subprocess.run(wrap + list(argv), env=env, cwd=cwd or self.root,
                              capture_output=True, text=True, timeout=60)

    def database(self, keys):
        """Builds the platform database from a dict of full keys."""
        mockup = self.root / "mockup.txt"
        mockup.write_text("".join(f"{k}={v}\n" for k, v in keys.items()))
        r = self.sh([str(self.bin_dir / "qel-plt-build"), "-m", str(mockup)])
        assert r.returncode == 0, r.stderr

    def phy(self, flasher, bus, addr, version=None, model=None, flash_status=None):
        d = self.dir / "standins" / flasher / f"b{bus}d{addr}"
        d.mkdir(parents=True, exist_ok=True)
        for name, value in (("version", version), ("model", model),
                            ("flash-status", flash_status)):
            if value is not None:
                (d / name).write_text(f"{value}\n")

    def image(self, subdir, name, content=None):
        d = self.fw / subdir
        d.mkdir(parents=True, exist_ok=True)
        (d / name).write_text(content if content is not None else f"image {name}\n")
        return d / name

    def run(self, tool, *args, cwd=None, **env):
        return self.sh([str(self.bin_dir / tool), *args], env=self.env(**env), cwd=cwd)

    def log(self):
        p = self.dir / "programs.log"
        return p.read_text().splitlines() if p.exists() else []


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
