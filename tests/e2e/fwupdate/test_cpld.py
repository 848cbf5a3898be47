"""qel-cpld-update on a simulated board: the base CPLD and the module CPLDs read through the
NPU's qel-cpld (or one SMBus read for a CPLD on the host's I2C bus), the image chosen by
revision, ispvme run on the NPU or the host, and the exit status asking for a power cycle."""
import textwrap

import pytest

from simboard import Board

TOOL = "qel-cpld-update"

# Host I2C adapter 1 carries an I2C CPLD at 0x40 whose version byte is register 0xF1. The key
# names bus 3: the CPLD is found two buses lower.
BOARD = """
    i2c:
      1:
        kind: smbus
        devices:
          0x40: {type: regs, registers: {0xf1: 0x07}}
"""

REMOTE = "VNKA0001-0001"
LOCAL = "VNKA0004-0001"


class CpldBoard(Board):
    """A board under `boardsim run` with its firmware folder at /run/boardsim/fw and the
    stand-ins' settings and call log in its folder."""

    def __init__(self, path):
        super().__init__(path)
        self.fw = self.path / "fw" / "cpld"

    def update(self, *args, fw_dir="/run/boardsim/fw"):
        return self.run("env", f"TOVRAK_FW_DIR={fw_dir}", self.bin(TOOL), *args, check=False,
                        timeout=120)

    def database(self, keys):
        text = "".join(f"{k}={v}\n" for k, v in keys.items())
        self.sh(f"cat > /tmp/mockup <<'END'\n{text}END\n{self.bin('qel-plt-build')} -m /tmp/mockup")

    def setting(self, name, value=""):
        p = self.path / "standins" / name
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_text(f"{value}\n")

    def running(self, cpld, version):
        """The version the NPU's qel-cpld reads in register 1 of CPLD main, A, B, ..."""
        self.setting(f"qel-cpld/{cpld}/1", version)

    def image(self, name):
        self.fw.mkdir(parents=True, exist_ok=True)
        (self.fw / name).write_text(f"image {name}\n")

    def log(self):
        p = self.path / "programs.log"
        return p.read_text().splitlines() if p.exists() else []


@pytest.fixture
def b(tmp_path):
    return CpldBoard(tmp_path / "board").init(text=textwrap.dedent(BOARD))


def keys(partno=REMOTE, revision="02", base="i3c:24", slots=()):
    """A board with its CPLD at base ("i2c1:..." for one on the host's bus) and modules in
    slots, each (letter, part number, revision)."""
    k = {"npu0.assembly.partno": partno, "npu0.assembly.revision": revision}
    if base and base.startswith("i2c1:"):
        k["cpu0.cpld.location"] = base
    elif base:
        k["npu0.cpld.location"] = base
    for letter, p, r in slots:
        k[f"npu0.cpld{letter}.location"] = "mdio22:0:0x1c"
        k[f"npu0.slot{letter}.assembly.partno"] = p
        k[f"npu0.slot{letter}.assembly.revision"] = r
    return k


def prog(b):
    return b.bin(TOOL)


def test_remote_run_in_device_order(b):
    """Base, A and C on an NPU board: the base takes the newest image not above its revision
    02, A reads as unprogrammed, C is current; two updates, the base asks for a power cycle."""
    b.database(keys(slots=[("A", "VNKA0002-0001", "01"), ("C", "VNKA0003-0001", "01")]))
    b.setting("pidof/NetAgent", "812")
    b.running("main", 1)
    b.running("A", 0xFFFF)
    b.running("C", 3)
    for name in ("vnka0001-0001r03_0x00000009.vme", "vnka0001-0001r01_0x00000004.vme",
                 "vnka0002-0001r01_0x00000002.vme", "vnka0003-0001r01_0x00000003.vme"):
        b.image(name)
    r = b.update()
    assert r.stderr == "Error reading CPLD version -mA\n"
    assert r.stdout == ("\nUpdating to cpld vnka0001-0001r01_0x00000004.vme\n"
                        "\nUpdating slotA to cpld vnka0002-0001r01_0x00000002.vme\n"
                        "2 CPLDs updated.\n"
                        "Power cycle required not just a reboot.\n")
    assert r.returncode == 2
    assert b.log() == [
        "qel-ssh.sh 'qel-cpld  1'",
        "npu:qel-cpld 1",
        "qel-scp-to.sh vnka0001-0001r01_0x00000004.vme",
        "qel-ssh.sh 'ispvme /tmp/vnka0001-0001r01_0x00000004.vme'",
        "npu:ispvme /tmp/vnka0001-0001r01_0x00000004.vme",
        "qel-ssh.sh 'pidof NetAgent >/dev/null 2>&1'",
        "npu:pidof NetAgent",
        "qel-ssh.sh 'qel-cpld -mA 1'",
        "npu:qel-cpld -mA 1",
        "qel-scp-to.sh vnka0002-0001r01_0x00000002.vme",
        "qel-ssh.sh 'ispvme -mA /tmp/vnka0002-0001r01_0x00000002.vme'",
        "npu:ispvme -mA /tmp/vnka0002-0001r01_0x00000002.vme",
        "qel-ssh.sh 'pidof NetAgent >/dev/null 2>&1'",
        "npu:pidof NetAgent",
        "qel-ssh.sh 'qel-cpld -mC 1'",
        "npu:qel-cpld -mC 1",
    ]


def test_i2c_base_cpld_on_the_host(b):
    """A host-side board: the I2C CPLD is read over SMBus two buses below its key, programmed
    with the host's ispvme from the host's /tmp, and asks for no power cycle."""
    b.database(keys(partno=LOCAL, base="i2c1:3:0x40"))
    b.image("vnka0004-0001r02_0x00000008.vme")
    r = b.update()
    assert r.stderr == ""
    assert r.stdout == ("\nUpdating to cpld vnka0004-0001r02_0x00000008.vme\n"
                        "1 CPLDs updated.\n")
    assert r.returncode == 0
    assert b.log() == ["ispvme /tmp/vnka0004-0001r02_0x00000008.vme"]
    assert (b.path / "tmp" / "vnka0004-0001r02_0x00000008.vme").is_file()


def test_running_and_file_versions(b):
    b.database(keys(base="i2c1:3:0x40", slots=[("D", "VNKA0002-0001", "01")]))
    b.setting("pidof/NetAgent", "812")
    b.running("D", 0x10)
    b.image("vnka0001-0001r02_0x00000008.vme")
    b.image("vnka0002-0001r01_0x00000011.vme")
    r = b.update("-r")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == ("base running CPLD for VNKA0001-0001 is version 0x00000007\n"
                        "slotD running CPLD for VNKA0002-0001 is version 0x00000010\n")
    r = b.update("-l", "-r")
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout == ("base file CPLD for VNKA0001-0001 is version 0x00000008\n"
                        "base running CPLD for VNKA0001-0001 is version 0x00000007\n"
                        "slotD file CPLD for VNKA0002-0001 is version 0x00000011\n"
                        "slotD running CPLD for VNKA0002-0001 is version 0x00000010\n")
    assert not [line for line in b.log() if "ispvme" in line]


@pytest.mark.parametrize("running,force,updated", [
    (8, False, False),   # equal: nothing to do
    (9, False, False),   # newer: no downgrade
    (9, True, True),     # unless forced, and then the running version is not read
])
def test_update_decision(b, running, force, updated):
    b.database(keys())
    b.running("main", running)
    b.image("vnka0001-0001r02_0x00000008.vme")
    r = b.update(*(["-f"] if force else []))
    assert r.stdout.endswith(f"{int(updated)} CPLDs updated.\n" +
                             ("Power cycle required not just a reboot.\n" if updated else ""))
    assert r.returncode == (2 if updated else 0)
    assert ("npu:qel-cpld 1" in b.log()) == (not force)


@pytest.mark.parametrize("device,status", [
    ("base", 2), ("i2c", 0), ("A", 0), ("B", 0), ("C", 2), ("D", 2),
])
def test_power_cycle_only_for_the_base_and_slots_c_and_d(b, device, status):
    if device in ("base", "i2c"):
        b.database(keys(base="i3c:24" if device == "base" else "i2c1:3:0x40"))
        b.running("main", 0)
        b.image("vnka0001-0001r02_0x00000008.vme")
    else:
        b.database(keys(base=None, slots=[(device, "VNKA0002-0001", "01")]))
        b.setting("pidof/NetAgent", "812")
        b.running(device, 0)
        b.image("vnka0002-0001r01_0x00000002.vme")
    r = b.update()
    assert r.returncode == status, r.stderr
    assert r.stdout.endswith("1 CPLDs updated.\n" + (
        "Power cycle required not just a reboot.\n" if status == 2 else ""))


def test_failed_smbus_read_counts_as_unprogrammed(b):
    b.database(keys(base="i2c1:3:0x40"))
    b.image("vnka0001-0001r02_0x00000001.vme")
    b.ctl("fail", "i2c-1", "0x40", 1, "EIO")
    r = b.update()
    assert (r.returncode, r.stderr) == (0, "")
    assert r.stdout.endswith("1 CPLDs updated.\n")


def base_image(b):
    b.image("vnka0001-0001r02_0x00000008.vme")


@pytest.mark.parametrize("name,setup,err", [
    ("agent stopped", lambda b: (b.database(keys(base=None, slots=[("A", "VNKA0002-0001", "01")]))),
     "NetAgent is not running on the NPU. Cannot get module CPLD versions.\n"
     "{p}: Error getting running cpld version. VNKA0002-0001\n"),
    ("switch server stopped",
     lambda b: b.database(keys(partno=LOCAL, base=None, slots=[("C", "VNKA0002-0001", "01")])),
     "iesserver is not running. Cannot get module CPLD versions.\n"
     "{p}: Error getting running cpld version. VNKA0002-0001\n"),
    ("no answer from qel-cpld", lambda b: b.database(keys()),
     "Error opening cpld handle. No such device.\n{p}: Error getting running cpld version. VNKA0001-0001\n"),
    ("no I2C CPLD", lambda b: b.database(keys(base="i2c1:4:0x40")),
     "{p}: Error getting running cpld version. VNKA0001-0001\n"),
    ("no images", lambda b: (b.database(keys()), b.running("main", 1)),
     "sh: 1: cd: can't cd to /run/boardsim/fw/cpld\n"
     "Error looking for CPLD images in /run/boardsim/fw/cpld.\n"
     "{p}: Error getting file cpld version. VNKA0001-0001\n"),
    ("revision below every image",
     lambda b: (b.database(keys(revision="01")), b.running("main", 1), base_image(b)),
     "Error finding compatible CPLD image VNKA0001-0001 01.\n"
     "{p}: Error getting file cpld version. VNKA0001-0001\n"),
    ("no revision key",
     lambda b: (b.database({"npu0.assembly.partno": REMOTE, "npu0.cpld.location": "i3c:24"}),
                b.running("main", 1), base_image(b)),
     "Error finding compatible CPLD image VNKA0001-0001 .\n"
     "{p}: Error getting file cpld version. VNKA0001-0001\n"),
    ("bad part number", lambda b: b.database(keys(partno="VNKA01-01")),
     "Error with part number format.\n"),
    ("programmer fails",
     lambda b: (b.database(keys()), b.running("main", 1), base_image(b),
                b.setting("ispvme/status", 3)),
     "Error with CPLD update\n{p}: Error updating CPLD. VNKA0001-0001\n"),
    ("programmer missing",
     lambda b: (b.database(keys()), b.running("main", 1), base_image(b),
                b.setting("ispvme/absent")),
     "sh: 1: ispvme: not found\nError with CPLD update\n"
     "{p}: Error updating CPLD. VNKA0001-0001\n"),
])
def test_errors(b, name, setup, err):
    setup(b)
    r = b.update()
    assert r.returncode == 1
    assert r.stderr == err.format(p=prog(b))
    assert "CPLDs updated" not in r.stdout
    assert "Power cycle" not in r.stdout


def test_unsafe_firmware_dir_is_refused(b):
    b.database(keys())
    r = b.update(fw_dir="/run/boardsim/fw;reboot")
    assert r.returncode == 1
    assert "TOVRAK_FW_DIR" in r.stderr
    assert b.log() == []
