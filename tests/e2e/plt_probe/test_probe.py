"""The probe as a whole: its failure rule, the target file, the marker directory and the
default simulated board."""
import os
import stat

import pytest

from probeboard import VPD

PART = "VNKA0210-0001R02.txt"
PORT = "npu0.phy0.label=1\nnpu0.phy0.eth=0\nnpu0.eth0.mac=1\n"


def without(key):
    return {k: v for k, v in VPD.items() if k != key}


@pytest.mark.parametrize("vpds, plt, prepare, message", [
    ({}, {}, None,
     "Did not find a baseboard VPD EEPROM on I2C busses 0-7 at address 0x57\n"),
    ({3: {**VPD, "assembly.partno": "VNKA0210_0001"}}, {}, None,
     "Error with part number format.\n"
     "Did not find a baseboard VPD EEPROM on I2C busses 0-7 at address 0x57\n"),
    ({0: {"assembly.partno": VPD["assembly.partno"], "k" * 123: "v"}}, {}, None,
     "find_base_board_vpd Error with key truncation\n"),
    ({0: without("assembly.revision")}, {}, None,
     "Did not find an assembly.revision in the VPD npu0.assembly.revision\n"),
    ({0: VPD}, {PART: "npu0.a=1\nno equal sign\n"}, None,
     "equal sign (=) not found\nno equal sign\n\n"
     "Error loading plt db file /opt/tovrak/plt/VNKA0210-0001R02.txt "),
    ({0: without("eth.mac")}, {PART: PORT}, None,
     "Error getting the base MAC address for the MAC pool npu0.eth.mac\n"),
    ({0: without("eth.macs")}, {PART: PORT}, None,
     "Error getting the MAC address pool size npu0.eth.macs\n"),
    ({0: {**VPD, "eth.macs": "8"}},
     {PART: "npu0.phy0.label=1\nnpu0.phy0.eth=0:5:6:7\n"
            "npu0.eth0.mac=0\nnpu0.eth5.mac=8\nnpu0.eth6.mac=1\nnpu0.eth7.mac=2\n"}, None,
     "Error with index 8 from key npu0.eth5.mac is larger than MAC pool size 8\n"),
    ({0: VPD}, {PART: PORT.replace("mac=1", "mac=-1")}, None,
     "Error with index -1 from key npu0.eth0.mac is below the MAC pool\n"),
    ({0: VPD}, {PART: PORT.replace("mac=1", "mac=one")}, None,
     "Error getting the MAC index for npu0.eth0.mac\n"),
    ({0: VPD}, {PART: PORT.replace("mac=1", "mac=4294967297")}, None,
     "Error getting the MAC index for npu0.eth0.mac\n"),
    ({0: VPD}, {PART: "npu0.bp0.init_speed=10G\nnpu0.bp0.port0.mac=1\n"}, None,
     "Error getting the MAC index for npu0.bp0.port1.mac\n"),
    ({0: VPD}, {PART: "npu0.bp0.init_speed=10G\nnpu0.bp0.port0.mac=16\n"}, None,
     "Error with index 16 from key npu0.bp0.port0.mac is larger than MAC pool size 16\n"),
], ids=["no-vpd", "only-bad-partno", "vpd-key-too-long", "no-revision", "plt-line-without-equal", "no-pool-base",
        "no-pool-size", "index-at-pool-size", "negative-index", "index-not-a-number", "index-beyond-int",
        "bp-index-missing", "bp-index-too-big"])
def test_failed_probe_leaves_the_file_unsealed(make_board, vpds, plt, prepare, message):
    b = make_board(vpds=vpds, plt=plt)
    if prepare:
        prepare(b)
    p = b.build()
    assert p.returncode == 1
    lines = p.stderr.splitlines(keepends=True)
    assert lines[-1].startswith("Error with probe_and_create_plt_db. ")
    if message is not None:
        assert message in p.stderr
    image = (b.tmp / "tovrak_platform.bin").read_bytes()
    assert image[0] & 1, "the file must keep its update bit"
    assert b.run(b.bin("qel-plt-get"), "npu0.assembly.partno", check=False).returncode != 0


def test_failed_probe_into_a_sealed_file_leaves_it_unreadable(make_board):
    """The file carries the update bit for the whole probe, not only a new one."""
    b = make_board(vpds={0: without("eth.mac")}, plt={PART: PORT})
    (b.tmp / "m.txt").write_text("old=1\n")
    b.run(b.bin("qel-plt-build"), "-d", "/tmp/vpd.bin", "-m", "/tmp/m.txt")
    assert (b.tmp / "vpd.bin").read_bytes()[0] == 0
    p = b.build("-d", "/tmp/vpd.bin")
    assert p.returncode == 1
    image = (b.tmp / "vpd.bin").read_bytes()
    assert image[0] & 1
    assert b"npu0.assembly.partno" in image


def test_probe_into_another_file_still_removes_the_default(make_board):
    b = make_board(plt={PART: PORT})
    (b.tmp / "tovrak_platform.bin").write_bytes(b"old")
    p = b.build("-d", "/tmp/vpd.bin")
    assert (p.returncode, p.stderr) == (0, "")
    assert not (b.tmp / "tovrak_platform.bin").exists()
    image = (b.tmp / "vpd.bin").read_bytes()
    assert image[:4] == bytes([0x00, 0x02, 0x49, 0x48])
    assert b"npu0.eth0.mac\x0002:00:00:00:00:01" in image


def test_breakout_directory_keeps_only_marker_names(make_board):
    b = make_board(plt={PART: PORT})
    markers = b.tmp / "persistent" / "breakouts"
    markers.mkdir(parents=True)
    for name in ("12", "0", "abc", "1a", ".keep"):
        (markers / name).write_text("4")
    (markers / "sub").mkdir()
    p = b.build()
    assert (p.returncode, p.stderr) == (0, "")
    # Foreign names go first; then markers for an eth without a phy (12) or for a port that is
    # no QSFP port (0) are stale and go as well.
    assert sorted(x.name for x in markers.iterdir()) == [".keep"]
    assert b.keys()["npu0.phy0.eth"] == "0"


def foreign_file(p, tmp):
    p.write_text("not a directory")


def foreign_link_to_elsewhere(p, tmp):
    p.symlink_to(os.path.relpath(tmp / "elsewhere", p.parent))


def other_users_directory(p, tmp):
    (p / "4").mkdir(parents=True)
    (p / "4" / "deep").write_text("x")
    for x in (p, p / "4", p / "4" / "deep"):
        os.chown(x, 65534, 65534, follow_symlinks=False)


@pytest.mark.parametrize("component", ["persistent", "persistent/breakouts"])
@pytest.mark.parametrize("plant", [foreign_file, foreign_link_to_elsewhere, other_users_directory])
def test_foreign_marker_directories_are_replaced(make_board, component, plant):
    """Whatever another user left in place of the two directories, the probe succeeds with
    directories of its own, and nothing is created or removed through a planted link."""
    b = make_board(plt={PART: PORT})
    (b.tmp / "elsewhere" / "keep").mkdir(parents=True)
    (b.tmp / "persistent").mkdir(exist_ok=True)
    if component == "persistent":
        (b.tmp / "persistent").rmdir()
    planted = b.tmp / component
    plant(planted, b.tmp)
    p = b.build()
    assert p.returncode == 0, p.stderr
    assert p.stderr == (f"Warning: replacing /tmp/{component}, which is not a directory of "
                        "this user\n")
    for d in ("persistent", "persistent/breakouts"):
        st = os.lstat(b.tmp / d)
        assert stat.S_ISDIR(st.st_mode) and st.st_uid == 0, d
    assert os.listdir(b.tmp / "persistent" / "breakouts") == []
    assert os.listdir(b.tmp / "elsewhere") == ["keep"]
    assert b.keys()["npu0.phy0.eth"] == "0"


def test_entries_that_cannot_be_removed_do_not_stop_the_probe(make_board):
    b = make_board(plt={PART: PORT})
    markers = b.tmp / "persistent" / "breakouts"
    (markers / "full").mkdir(parents=True)
    (markers / "full" / "x").write_text("x")
    long_name = "n" * 120
    (markers / long_name).write_text("4")
    (markers / "8").write_text("4")
    p = b.build()
    assert p.returncode == 0
    assert p.stderr == ("Warning: could not remove /tmp/persistent/breakouts/full. "
                        "Directory not empty\n")
    # 8 names no eth: a stale marker, removed when the markers are applied.
    assert sorted(x.name for x in markers.iterdir()) == ["full"]
    assert b.keys()["npu0.phy0.eth"] == "0"


def test_default_board(default_board):
    b = default_board
    p = b.build()
    assert (p.returncode, p.stderr) == (0, "")
    keys = b.keys()
    assert keys["npu0.assembly.partno"] == "VNKA0202-0001"
    assert keys["npu0.phy4.type"] == "QSFP28"
    # The host NICs' interfaces show the pool's first addresses.
    assert [keys[f"npu0.eth{e}.mac"] for e in range(5)] == [
        f"00:1b:c5:10:20:{i:02x}" for i in range(1, 6)]
    assert keys["npu0.bp1.port1.mac"] == "00:1b:c5:10:20:09"
    assert (keys["cpu0.eth.mac"], keys["cpu0.eth.macs"]) == ("00:1b:c5:10:20:0a", "6")
    # Slot A holds a four-lane module port, numbered from eth 12 with the module's own pool;
    # its lanes ask for XLAUI on QLM 2, so the flash is rewritten and a reboot asked for.
    assert (keys["npu0.slotA.present"], keys["npu0.phy5.label"], keys["npu0.phy5.eth"]) == (
        "1", "M1", "12")
    assert keys["npu0.eth12.mac"] == "00:1b:c5:10:30:00"
    assert keys["npu0.eth12.txconfig10000"].count(":") == 3
    assert b.calls()[-1] == "reboot"
    p = b.run(b.bin("qel-plt-test"), check=False)
    assert (p.returncode, p.stderr) == (0, "")
