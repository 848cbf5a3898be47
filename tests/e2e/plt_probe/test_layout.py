"""The probe's last steps: breakout markers applied to QSFP ports, the NPU's QLM modes flashed
on VNKA0202 boards, and the txconfig files of module ports."""
import os

import pytest

from probeboard import VPD

PART = "VNKA0210-0001R02.txt"
GROUPS = "1,1,1,1,1:2,2,2,2,2:3,3,3,3,3:4,4,4,4,4"


def qsfp_port(type_="QSFP28", extra=""):
    """phy 0: one four-lane cage on eth 12 at NPU port 2:0, MAC pool index 10."""
    return (f"npu0.phy0.label=1\nnpu0.phy0.type={type_}\nnpu0.phy0.eth=12\nnpu0.phy0.lanes=4\n"
            "npu0.eth12.phy=0\nnpu0.eth12.port=2:0\nnpu0.eth12.mac=10\n"
            "npu0.eth12.init_speed=100G\nnpu0.eth12.lanes=4\nnpu0.eth12.txpnsw=5\n"
            "npu0.eth12.rxpnsw=a\nnpu0.eth12.txconfig=1000;10000\n"
            f"npu0.eth12.txconfig10000={GROUPS}\n" + extra)


def markers(b):
    return b.path / "tmp" / "persistent" / "breakouts"


def with_markers(make_board, plt, **names):
    b = make_board(plt={PART: plt})
    markers(b).mkdir(parents=True)
    for name, content in names.items():
        (markers(b) / name.lstrip("_")).write_text(content)
    return b


def group(n):
    return ",".join([str(n)] * 5)


def sub(lane, port, lifport, lanes, speed, tx, rx, groups):
    return {"phy": "0", "port": f"2:{port}", "init_speed": speed, "lifport": str(lifport),
            "lane": str(lane), "lanes": str(lanes), "txpnsw": tx, "rxpnsw": rx,
            "txconfig": "1000;10000", "txconfig10000": groups,
            "mac": f"02:00:00:00:00:{10 + port:02x}"}


@pytest.mark.parametrize("type_, byte, flip, eths, phy_eth, ap_speed", [
    ("QSFP28", "4", "", {e: sub(e - 12, e - 12, e, 1, "25G", "%x" % ((5 >> (e - 12)) & 1),
                                "%x" % ((10 >> (e - 12)) & 1), group(e - 11))
                         for e in range(12, 16)}, "12:13:14:15", "25000"),
    # Reversed lanes: the last eth takes lane 0; lifport, port and address follow the lane.
    ("QSFP28", "4", "1", {15 - l: sub(l, l, 12 + l, 1, "25G", "%x" % ((5 >> l) & 1),
                                      "%x" % ((10 >> l) & 1), group(l + 1))
                          for l in range(4)}, "12:13:14:15", "25000"),
    ("QSFP28", "2", "", {12: sub(0, 0, 12, 2, "50G", "1", "2", f"{group(1)}:{group(2)}"),
                         14: sub(2, 2, 14, 2, "50G", "1", "2", f"{group(3)}:{group(4)}")},
     "12:14", "50000"),
    # Two lanes each, reversed: lanes 0-1 go to eth 14, lanes 2-3 to eth 12, the two eths the
    # phy names.
    ("QSFP28", "2", "1", {14: sub(0, 0, 12, 2, "50G", "1", "2", f"{group(1)}:{group(2)}"),
                          12: sub(2, 2, 14, 2, "50G", "1", "2", f"{group(3)}:{group(4)}")},
     "12:14", "50000"),
    ("QSFP", "4", "", {e: sub(e - 12, e - 12, e, 1, "10G", "%x" % ((5 >> (e - 12)) & 1),
                              "%x" % ((10 >> (e - 12)) & 1), group(e - 11))
                       for e in range(12, 16)}, "12:13:14:15", "25000"),
    # A byte other than 2 or 4 splits four ways and leaves the 802.3ap speed alone.
    ("QSFP28", "x", "", {12: sub(0, 0, 12, 1, "25G", "1", "0", group(1))}, "12:13:14:15",
     None),
], ids=["four-way", "four-way-flip", "two-way", "two-way-flip", "qsfp-four-way", "other-byte"])
def test_breakout_markers_split_the_port(make_board, type_, byte, flip, eths, phy_eth, ap_speed):
    extra = "npu0.phy0.ratecap=100000\n" + (f"npu0.phy0.boflip={flip}\n" if flip else "")
    b = with_markers(make_board, qsfp_port(type_, extra), **{"12": byte})
    p = b.build()
    assert (p.returncode, p.stderr) == (0, "")
    keys = b.keys()
    for e, want in eths.items():
        assert {k: keys.get(f"npu0.eth{e}.{k}") for k in want} == want, f"eth{e}"
    assert keys["npu0.phy0.eth"] == phy_eth
    assert keys.get("npu0.phy0.802_3ap.speed") == ap_speed
    assert keys["npu0.phy0.ratecap"] == eths[12]["init_speed"][:-1] + "000"
    assert (markers(b) / "12").exists(), "the marker stays for the next build"


def test_stale_and_odd_markers(make_board):
    plt = qsfp_port() + ("npu0.phy1.label=2\nnpu0.phy1.type=SFP28\nnpu0.phy1.eth=20\n"
                         "npu0.eth20.phy=1\nnpu0.eth20.mac=1\n")
    b = with_markers(make_board, plt, _20="4", _30="4", abc="4")
    os.mkfifo(markers(b) / "12")          # a FIFO in place of a marker cannot hang the probe
    (markers(b) / "elsewhere").mkdir()
    (markers(b) / "31").mkdir()
    (markers(b) / "31" / "x").write_text("")
    p = b.build()
    # 20's port is an SFP28 cage, 30 and 31 have no eth, abc is no marker name; the FIFO stays,
    # and a stale marker that cannot be removed only warns.
    assert (p.returncode, p.stderr) == (
        0, "Warning: could not remove /tmp/persistent/breakouts/31. Directory not empty\n")
    assert sorted(x.name for x in markers(b).iterdir()) == ["12", "31"]
    assert b.keys()["npu0.phy0.eth"] == "12"


def test_marker_that_is_a_link_is_left_alone(make_board):
    b = with_markers(make_board, qsfp_port())
    (b.path / "tmp" / "two").write_text("2")
    (markers(b) / "12").symlink_to("/tmp/two")
    assert b.build().returncode == 0
    assert b.keys()["npu0.phy0.eth"] == "12"


@pytest.mark.parametrize("plt, marker, message", [
    (qsfp_port().replace(GROUPS, "1,2"), "4", "Error decoding entry npu0.eth12.txconfig10000=1,2\n"),
    (qsfp_port().replace("npu0.eth12.port=2:0\n", ""), "4", "Error getting npu0.eth12.port\n"),
    (qsfp_port(), "", None),
], ids=["bad-txconfig", "no-port", "empty-marker"])
def test_breakout_failures(make_board, plt, marker, message):
    b = with_markers(make_board, plt, **{"12": marker})
    p = b.build()
    assert p.returncode == 1
    if message:
        assert message in p.stderr
    assert p.stderr.splitlines()[-1].startswith("Error with probe_and_create_plt_db. ")


# QLM modes

QLM_BOARD = ("npu0.cpld.location=i3c:24\nnpu0.slotA.presdet=cpld:0x60:0\n"
             "npu0.slotA.vpd=i2c1:4:0x50\n")
XFI_XFI = "QLM=2 MODE=XFI\nQLM=3 MODE=XFI\n"
XLAUI_XFI = "QLM=2 MODE=XLAUI\nQLM=3 MODE=XFI\n"


def qlm_board(make_board, flash, lanes12=1, lanes16=None, partno="VNKA0202-0001", mtd2=True):
    plt = QLM_BOARD + f"npu0.eth12.lanes={lanes12}\n"
    if lanes16:
        plt += f"npu0.eth16.lanes={lanes16}\n"
    files = {"/dev/mtd1": {"text": flash, "size": 4096, "fill": 255}}
    if mtd2:
        files["/dev/mtd2"] = {"size": 4096, "fill": 255}
    return make_board(vpds={0: {**VPD, "assembly.partno": partno}}, plt={partno + "R02.txt": plt},
                      cpld={0x60: 0}, files=files)


def flash_text(b):
    return (b.path / "files/dev/mtd1").read_bytes().split(b"\xff")[0].decode()


FLASH = "flashcp /tmp/qlm_config.txt /dev/mtd1"


@pytest.mark.parametrize("flash, lanes12, lanes16, flashes, after", [
    (XFI_XFI, 4, None, [FLASH, "reboot"], XLAUI_XFI),
    (XLAUI_XFI, 4, None, [], XLAUI_XFI),
    (XFI_XFI, 4, 4, [FLASH, "reboot"], "QLM=2 MODE=XLAUI\nQLM=3 MODE=XLAUI\n"),
    ("QLM=3 MODE=XLAUI\nQLM=2 MODE=XFI\n", 1, 4, [], "QLM=3 MODE=XLAUI\nQLM=2 MODE=XFI\n"),
    # Nothing recognisable: first written back as read (XFI for both), then as wanted.
    ("qlm0=sgmii\n", 1, None, [FLASH], XFI_XFI),
    ("qlm0=sgmii\n", 4, None, [FLASH, FLASH, "reboot"], XLAUI_XFI),
    # One line, then the erased flash: what was read is written back, and it is what is wanted.
    ("QLM=2 MODE=XLAUI\n", 4, None, [FLASH], XLAUI_XFI),
    # Another QLM ends the reading without a write; the wanted modes differ from 0x11.
    ("QLM=5 MODE=XLAUI\n", 4, None, [FLASH, "reboot"], XLAUI_XFI),
], ids=["xlaui-wanted", "unchanged", "both-xlaui", "order-free", "unreadable-same",
        "unreadable-differs", "one-line", "other-qlm"])
def test_qlm_modes_follow_the_port_layout(make_board, flash, lanes12, lanes16, flashes, after):
    b = qlm_board(make_board, flash, lanes12, lanes16)
    p = b.build()
    assert (p.returncode, p.stderr) == (0, "")
    assert b.calls() == flashes
    assert flash_text(b) == after
    assert b.keys()["npu0.eth12.lanes"] == str(lanes12), "the database is sealed all the same"


@pytest.mark.parametrize("partno, mtd2", [("VNKA0210-0001", True), ("VNKA0202-0001", False)])
def test_qlm_modes_only_on_boards_with_the_flash(make_board, partno, mtd2):
    b = qlm_board(make_board, XFI_XFI, 4, partno=partno, mtd2=mtd2)
    assert b.build().returncode == 0
    assert b.calls() == [] and flash_text(b) == XFI_XFI


def test_failed_flash_fails_the_probe_without_reboot(make_board):
    b = qlm_board(make_board, XFI_XFI, 4)
    b.ctl("program", "flashcp", "status", "1")
    p = b.build()
    assert p.returncode == 1
    assert "reboot" not in b.calls()


def test_qlm_config_link_in_tmp_is_replaced_not_followed(make_board):
    b = qlm_board(make_board, XFI_XFI, 4)
    victim = (b.tmp / "victim")
    victim.write_text("keep")
    (b.tmp / "qlm_config.txt").symlink_to("/tmp/victim")
    assert b.build().returncode == 0
    assert victim.read_text() == "keep"
    assert not (b.tmp / "qlm_config.txt").is_symlink()
    assert (b.tmp / "qlm_config.txt").read_text() == XLAUI_XFI


# txconfig files

def tc_file(base, count=32):
    return "# groups\n" + "".join(f"{base + g},0,0,0,{g}\n" for g in range(count))


def module_ports(extra=""):
    """Module ports without PHY chips: phy 0 (slot A, eth 4, 10G), phy 1 (slot B, eths 5-8,
    one four-lane 40G port on eth 5 and three 25G), phy 2 (slot A but with a PHY chip) and
    phy 3 (slot C)."""
    text = ""
    for p, (mod, eth, chip) in enumerate([("A", "4", ""), ("B", "5:6:7:8", ""),
                                          ("A", "9", "npu0.phy2.phy=MVL3610\n"),
                                          ("C", "10", "")]):
        text += f"npu0.phy{p}.label={p + 1}\nnpu0.phy{p}.mod={mod}\nnpu0.phy{p}.eth={eth}\n{chip}"
    for e, speed in [(4, "10G"), (5, "40G"), (6, "25G"), (7, "1G"), (8, "10G"), (9, "10G"),
                     (10, "10G")]:
        text += f"npu0.eth{e}.init_speed={speed}\nnpu0.eth{e}.mac={e}\n"
    return text + extra


def g(base, n):
    return f"{base + n},0,0,0,{n}"


def test_txconfig_settings_of_module_ports(make_board):
    b = make_board(plt={PART: module_ports(), "TCVNKA0210-0001R01.txt": tc_file(100),
                        "TCVNKA0210-0001R03.txt": tc_file(300),
                        "TCVNKA0210-0001aR00.txt": tc_file(900)})
    p = b.build()
    assert (p.returncode, p.stderr) == (0, "")
    keys = b.keys()
    tc = {k: v for k, v in keys.items() if ".txconfig" in k}
    # Revision 01 is the highest not above the board's 02; lane offsets count from eth 4.
    assert tc == {
        "npu0.eth4.txconfig": "1000;10000", "npu0.eth4.txconfig10000": g(100, 0),
        "npu0.eth4.txconfig1000": g(100, 16),
        "npu0.eth5.txconfig": "1000;10000",
        "npu0.eth5.txconfig10000": ":".join(g(100, n) for n in range(1, 5)),
        "npu0.eth5.txconfig1000": ":".join(g(100, n) for n in range(17, 21)),
        "npu0.eth6.txconfig": "1000;10000",
        "npu0.eth7.txconfig": "1000;10000", "npu0.eth7.txconfig10000": g(100, 3),
        "npu0.eth7.txconfig1000": g(100, 19),
        "npu0.eth8.txconfig": "1000;10000", "npu0.eth8.txconfig10000": g(100, 4),
        "npu0.eth8.txconfig1000": g(100, 20),
    }


def test_txconfig_short_file_and_offsets_beyond_the_table(make_board):
    # Only three groups: the rest of the table reads zero. eth 20 lies 16 lanes past eth 4.
    ports = module_ports("npu0.phy4.label=5\nnpu0.phy4.mod=A\nnpu0.phy4.eth=20\n"
                         "npu0.eth20.init_speed=10G\nnpu0.eth20.mac=11\n")
    b = make_board(plt={PART: ports, "TCVNKA0210-0001R02.txt": tc_file(1, 3)})
    p = b.build()
    assert p.returncode == 0
    assert p.stderr == "No txconfig settings for eth20: lane offset 16 outside the table\n"
    keys = b.keys()
    assert keys["npu0.eth8.txconfig10000"] == "0,0,0,0,0"
    assert keys["npu0.eth4.txconfig1000"] == "0,0,0,0,0"
    assert keys["npu0.eth5.txconfig10000"] == "2,0,0,0,1:3,0,0,0,2:0,0,0,0,0:0,0,0,0,0"
    assert not [k for k in keys if k.startswith("npu0.eth20.txconfig")]


def test_no_txconfig_file_for_the_revision(make_board):
    b = make_board(plt={PART: module_ports(), "TCVNKA0210-0001R03.txt": tc_file(1)})
    assert b.build().returncode == 0
    assert not [k for k in b.keys() if ".txconfig" in k]


@pytest.mark.parametrize("plt, tc, message", [
    (module_ports(), "1,2,3,4,5\n# skipped\n\n 9\n2,2,2,2,2\n1,2,3\n",
     "Error decoding working line 2 1,2,3\n of file /opt/tovrak/plt/TCVNKA0210-0001R02.txt\n"
     "Error with load_txconfig_file file /opt/tovrak/plt/TCVNKA0210-0001R02.txt Invalid "
     "argument\n"),
    (module_ports().replace("npu0.eth6.init_speed=25G\n", ""), tc_file(1),
     "Error missing entry npu0.eth6.init_speed\n"),
    (module_ports().replace("npu0.phy1.eth=5:6:7:8\n", "npu0.phy1.eth=5:6\n"), tc_file(1),
     "Error decoding entry npu0.phy1.eth=5:6\n"),
], ids=["short-line", "no-speed", "two-eths"])
def test_txconfig_failures(make_board, plt, tc, message):
    b = make_board(plt={PART: plt, "TCVNKA0210-0001R02.txt": tc})
    p = b.build()
    assert p.returncode == 1
    assert message in p.stderr
