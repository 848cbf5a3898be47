"""qel-plt-test: the default checks on good and broken databases, with their messages in order,
and the start-up mode's assembly line, class rule and syslog lines."""
import re

import pytest

from simboard import Board

GOOD = {
    "npu0.assembly.partno": "VNKA0210-0001", "npu0.assembly.revision": "02",
    "npu0.assembly.serial": "S1", "npu0.assembly.vendor": "QEL",
    "npu0.eth.mac": "02:00:00:00:00:00", "npu0.eth.macs": "16",
    "npu0.device0": "CN9670",
    "npu0.slotA.present": "1", "npu0.slotA.assembly.partno": "VNKA0301-0001",
    "npu0.slotA.assembly.revision": "01", "npu0.slotA.assembly.serial": "M1",
    "npu0.slotA.assembly.vendor": "QEL", "npu0.slotA.eth.mac": "02:00:00:00:01:00",
    "npu0.slotA.eth.macs": "4",
    # An RJ45 port on the host's NIC, a QSFP28 cage, and a module port with its PHY chip
    "npu0.phy0.label": "1", "npu0.phy0.lanes": "1", "npu0.phy0.type": "RJ45",
    "npu0.phy0.phy": "I226", "npu0.phy0.eth": "0",
    "npu0.phy1.label": "2", "npu0.phy1.lanes": "4", "npu0.phy1.type": "QSFP28",
    "npu0.phy1.sff": "8636", "npu0.phy1.SFF-8636": "i2c1:18:80", "npu0.phy1.eth": "1",
    "npu0.phy1.FC.AUTONEG": "off", "npu0.phy1.FC.TX": "on", "npu0.phy1.FC.RX": "on",
    "npu0.phy2.label": "3", "npu0.phy2.lanes": "1", "npu0.phy2.type": "SFP+",
    "npu0.phy2.phy": "AQR412", "npu0.phy2.AQR412": "mdio45:0:1", "npu0.phy2.mod": "A",
    "npu0.phy2.eth": "2", "npu0.phy2.FC.AUTONEG": "off", "npu0.phy2.FC.TX": "on",
    "npu0.phy2.FC.RX": "on",
    "npu0.bp0.init_speed": "10G", "npu0.bp0.port0": "3:0", "npu0.bp0.port1": "3:1",
    "npu0.bp0.port0.mac": "02:00:00:00:00:03", "npu0.bp0.port1.mac": "02:00:00:00:00:04",
    "npu0.bp0.lane": "0", "npu0.bp0.lanes": "1",
}
for e, (port, speed, lanes, mac) in enumerate([
        ("0:0", "2.5G", 1, "02:00:00:00:00:01"), ("1:0", "100G", 4, "02:00:00:00:00:02"),
        ("2:0", "10G", 1, "02:00:00:00:01:00")]):
    GOOD.update({f"npu0.eth{e}.phy": str(e), f"npu0.eth{e}.port": port,
                 f"npu0.eth{e}.init_speed": speed, f"npu0.eth{e}.lifport": str(e),
                 f"npu0.eth{e}.lane": "0", f"npu0.eth{e}.lanes": str(lanes),
                 f"npu0.eth{e}.mac": mac})
GOOD.update({"npu0.eth1.txconfig": "1000;10000", "npu0.eth1.txconfig1000": "1,2,3,4,5",
             "npu0.eth1.txconfig10000": "1,2,3,4,5"})


class Checker(Board):
    def database(self, keys):
        (self.tmp / "m.txt").write_text("".join(f"{k}={v}\n" for k, v in keys.items()))
        self.run(self.bin("qel-plt-build"), "-m", "/tmp/m.txt")

    def test(self, *args):
        return self.run(self.bin("qel-plt-test"), *args, check=False)

    def syslog(self):
        """The logged lines, priority and identity first, without their time stamps."""
        return [re.sub(r"^(<\d+>)\w{3} [ \d]\d \d\d:\d\d:\d\d ", r"\1", l)
                for l in super().syslog()]


@pytest.fixture
def checker(tmp_path):
    def make(os_release="ID=tovrak\n"):
        files = {} if os_release is None else {"/etc/os-release": os_release}
        return Checker(tmp_path / "board").init(data={"files": files})
    return make


def changed(**changes):
    keys = dict(GOOD)
    for k, v in changes.items():
        k = "npu0." + k.replace("__", ".").replace("_dash_", "-")
        if v is None:
            keys.pop(k, None)
        else:
            keys[k] = v
    return keys


def test_good_database_passes(checker):
    c = checker()
    c.database(GOOD)
    p = c.test()
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")


@pytest.mark.parametrize("keys, message", [
    (changed(assembly__vendor=None), "Missing npu0.assembly.vendor\n"),
    (changed(assembly__partno="VNKA210-0001"), "Error with part number format.\n"),
    (changed(assembly__revision="2"), "Error npu0.assembly.revision=2 should be 2 digits.\n"),
    (changed(eth__mac=None), "Missing vpd mac entry for npu0.eth.mac\n"),
    (changed(eth__mac="02:00:00:00:00"),
     "MAC entry incorrect for for npu0.eth.mac=02:00:00:00:00\n"),
    (changed(slotA__assembly__serial=None), "Missing npu0.slotA.assembly.serial\n"),
    (changed(slotA__present="0", slotA__assembly__serial=None), ""),
    (changed(phy2__label="2"), "Error duplicate string 2\nLabel error phy2.label entry\n"),
    # Phys are counted by their labels up to the first missing one: the rest go unchecked.
    (changed(phy1__label=None, phy2__type="bad"), ""),
    (changed(phy1__lanes="four"), "Incorrect lanes entry for npu0.phy1.lanes=four\n"),
    (changed(phy1__type="QSFP56"), "Invalid phy1.type=QSFP56 entry\n"),
    (changed(phy0__phy=None), "Missing phy0.phy or phy0.sff entry\n"),
    (changed(phy2__AQR412="mdio22:0:1"), "Decode error for npu0.phy2.AQR412=mdio22:0:1\n"),
    (changed(phy2__AQR412=None), "Missing npu0.phy2.AQR412\n"),
    (changed(phy2__phy="MVL1543", phy2__MVL1543="mdio22:0:1"), ""),
    (changed(phy2__phy="MVL1543", phy2__MVL1543="mdio23:0:1"),
     "Decode error for npu0.phy2.MVL1543=mdio23:0:1\n"),
    (changed(phy2__phy="I210", phy2__FC__RX=None), ""),
    (changed(phy1__FC__RX=None), "Missing phy1.FC.RX entry\n"),
    (changed(phy1__SFF_dash_8636="i2c2:18:80"), "Decode error for npu0.phy1.SFF-8636=i2c2:18:80\n"),
    (changed(phy1__sff="8436"), "Missing npu0.phy1.SFF-8436\n"),
    (changed(device0=None), "Missing eth entry for device0\n"),
    (changed(phy1__eth=None), "Missing eth entry for phy1\n"),
    (changed(phy1__eth="1:2:3"), "Error parsing phy1.eth=1:2:3\n"),
    (changed(phy1__eth="1:5"), "Missing phy entry for eth5 from phy1=1:5\n"),
    (changed(eth1__port="1"), "Error decoding port entry for npu0.eth1.port=1 from phy1=1\n"),
    (changed(eth0__init_speed="5G"),
     "Incorrect init_speed entry for npu0.eth0.init_speed=5G from phy0=0\n"),
    (changed(eth0__lifport=None), "Missing lifport entry for eth0 from phy0=0\n"),
    (changed(eth0__lifport=None, device0="OXV"), ""),
    (changed(eth2__lane="x"), "Incorrect lane entry for npu0.eth2.lane=x from phy2=2\n"),
    (changed(eth2__lanes=None), "Missing lanes entry for eth2 from phy2=2\n"),
    (changed(eth1__mac="bad"), "MAC entry incorrect for for npu0.eth1.mac=bad\n"),
    (changed(eth1__txconfig10000=None), "Missing txconfig10000 entry for eth1 from phy1=1\n"),
    (changed(eth1__txconfig="25000"), "Missing txconfig25000 entry for eth1 from phy1=1\n"),
    (changed(eth9__phy="7"), "Missing eth entry for phy7 from eth9.phy=7\n"),
    (changed(bp2__init_speed="10G"), "Sequence discontinuity in bp entries at bp2\n"),
    (changed(bp0__init_speed="3G"), "Incorrect init_speed entry for npu0.bp0.init_speed=3G\n"),
    (changed(bp0__port1=None), "Missing port entry for npu0.bp0.port1\n"),
    (changed(bp0__port0="3"), "Error decoding port entry for npu0.bp0.port0=3\n"),
    (changed(bp0__port1__mac="x"), "MAC entry incorrect for for npu0.bp0.port1.mac=x\n"),
    (changed(bp0__lanes=None), "Missing lanes entry for npu0.bp0.lanes\n"),
    (changed(eth1__mac="02:00:00:00:00:01"),
     "Error duplicate string 02:00:00:00:00:01\n"
     "MAC address error (duplicate) npu0.eth1.mac=02:00:00:00:00:01\n"),
    (changed(bp0__port1__mac="02:00:00:00:00:03"),
     "Error duplicate string 02:00:00:00:00:03\n"
     "MAC address error (duplicate) npu0.bp0.port1.mac=02:00:00:00:00:03\n"),
    (changed(eth0__mac="02:00:00:00:00:10"),
     "MAC address 02:00:00:00:00:10 is outside of pool\n"
     "        02:00:00:00:00:00 - 02:00:00:00:00:0f\n"),
    (changed(eth2__mac="02:00:00:00:00:05"),
     "MAC address 02:00:00:00:00:05 is outside of slotA.pool\n"
     "        02:00:00:00:01:00 - 02:00:00:00:01:03\n"),
    (changed(eth0__mac="02:00:00:00:00:0f"), ""),
    (changed(slotA__eth__macs=None), "Error getting MAC pool size npu0.slotA.eth.macs\n"),
])
def test_broken_databases(checker, keys, message):
    c = checker()
    c.database(keys)
    p = c.test()
    assert (p.returncode, p.stdout, p.stderr) == (1 if message else 0, "", message)


def test_options_and_missing_database(checker):
    c = checker()
    usage = ("Usage: {}\n\n  -h           Display this help information.\n"
             "  -u           Start up tests.\n")
    p = c.test("-h")
    assert (p.returncode, p.stdout.replace(str(c.bin_dir) + "/", "")) == (
        0, usage.format("qel-plt-test"))
    assert c.test("-x").returncode == 1
    p = c.test("extra")
    assert (p.returncode, p.stderr) == (1, "Unexpected argument after options\n")
    p = c.test()
    assert (p.returncode, p.stderr) == (1, "Error opening platform db. No such file or directory\n")


VNKA0205 = {**GOOD, "npu0.assembly.partno": "VNKA0205-0001"}
CLASS_ERROR = "Error VNKA0205-0001 02 S1 requires class a or b to be set"


@pytest.mark.parametrize("keys, os_release, stdout, logged, status, kept", [
    ({**VNKA0205, "npu0.class": "b2"}, "ID=tovrak\n", "VNKA0205-0001 02 b2 S1\n",
     ["<182>qel-plt-test: VNKA0205-0001 02 b2 S1"], 0, True),
    (VNKA0205, 'NAME="Tovrak"\nID_LIKE="debian UbUnTu"\n', f"VNKA0205-0001 02 S1\n{CLASS_ERROR}\n",
     ["<182>qel-plt-test: VNKA0205-0001 02 S1", f"<179>qel-plt-test: {CLASS_ERROR}"], 0, True),
    ({**VNKA0205, "npu0.class": "c"}, "ID=tovrak\n", f"VNKA0205-0001 02 S1\n{CLASS_ERROR}\n",
     ["<182>qel-plt-test: VNKA0205-0001 02 S1", f"<179>qel-plt-test: {CLASS_ERROR}"], 1, False),
    ({**GOOD, "npu0.assembly.partno": "VNKA0205-0002"}, "ID=tovrak\n", "VNKA0205-0002 02 S1\n",
     ["<182>qel-plt-test: VNKA0205-0002 02 S1"], 0, True),
], ids=["class-b", "ubuntu", "elsewhere", "no-class-needed"])
def test_start_up_mode(checker, keys, os_release, stdout, logged, status, kept):
    c = checker(os_release)
    c.database(keys)
    p = c.test("-u")
    assert (p.returncode, p.stdout, p.stderr) == (status, stdout, "")
    assert [l for l in c.syslog() if "qel-plt-test" in l] == logged
    assert (c.path / "tmp" / "tovrak_platform.bin").exists() == kept


@pytest.mark.parametrize("drop, message", [
    ("npu0.assembly.partno", "Error retrieving part number.\n"),
    ("npu0.assembly.revision", "Error retrieving revision.\n"),
    ("npu0.assembly.serial", "Error retrieving serial number.\n"),
])
def test_start_up_mode_needs_the_assembly(checker, drop, message):
    c = checker()
    c.database({k: v for k, v in VNKA0205.items() if k != drop})
    p = c.test("-u")
    assert (p.returncode, p.stderr) == (1, message)
    assert (c.path / "tmp" / "tovrak_platform.bin").exists()
