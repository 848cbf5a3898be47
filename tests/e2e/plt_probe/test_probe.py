"""The probe as a whole: its failure rule, the target file, the marker directory and the
default simulated board."""
import pytest

from conftest import VPD

PART = "VNKA0210-0001R02.txt"
PORT = "npu0.phy0.label=1\nnpu0.phy0.eth=0\nnpu0.eth0.mac=1\n"


def without(key):
    return {k: v for k, v in VPD.items() if k != key}


def block_breakouts(b):
    (b.tmp / "persistent").write_text("not a directory")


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
    ({0: VPD}, {PART: "npu0.bp0.init_speed=10G\nnpu0.bp0.port0.mac=1\n"}, None,
     "Error getting the MAC index for npu0.bp0.port1.mac\n"),
    ({0: VPD}, {PART: "npu0.bp0.init_speed=10G\nnpu0.bp0.port0.mac=16\n"}, None,
     "Error with index 16 from key npu0.bp0.port0.mac is larger than MAC pool size 16\n"),
    ({0: VPD}, {PART: PORT}, block_breakouts, None),
], ids=["no-vpd", "only-bad-partno", "vpd-key-too-long", "no-revision", "plt-line-without-equal", "no-pool-base",
        "no-pool-size", "index-at-pool-size", "negative-index", "index-not-a-number",
        "bp-index-missing", "bp-index-too-big", "breakout-dir"])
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
    assert sorted(x.name for x in markers.iterdir()) == [".keep", "0", "12"]
    # Markers are not applied: the port is as its file describes it.
    assert b.keys()["npu0.phy0.eth"] == "0"


def test_breakout_directory_link_is_not_followed(make_board):
    b = make_board(plt={PART: PORT})
    persistent = b.tmp / "persistent"
    (persistent / "elsewhere").mkdir(parents=True)
    (persistent / "elsewhere" / "keep").write_text("x")
    (persistent / "breakouts").symlink_to("elsewhere")
    p = b.build()
    assert p.returncode == 1
    assert p.stderr.startswith("Error with probe_and_create_plt_db. Too many levels of symbolic")
    assert [x.name for x in (persistent / "elsewhere").iterdir()] == ["keep"]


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
