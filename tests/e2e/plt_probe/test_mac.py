"""MAC pool indices of eths and bp ports turned into addresses, and the CPU's share."""
import pytest

from probeboard import VPD

PART = "VNKA0210-0001R02.txt"


def build(make_board, plt_text, **vpd_keys):
    b = make_board(vpds={0: {**VPD, **vpd_keys}}, plt={PART: plt_text})
    p = b.build()
    return b, p


@pytest.mark.parametrize("base, index, mac", [
    ("02:00:00:00:00:fe", "3", "02:00:00:00:01:01"),
    ("02:00:00:00:00:fe", "0", "02:00:00:00:00:fe"),
    ("00:1b:c5:ff:ff:ff", "0x2", "00:1b:c6:00:00:01"),
    ("ff:ff:ff:ff:ff:ff", "1", "00:00:00:00:00:00"),
])
def test_base_plus_index_carries(make_board, base, index, mac):
    b, p = build(make_board, f"npu0.phy0.label=1\nnpu0.phy0.eth=0\nnpu0.eth0.mac={index}\n",
                 **{"eth.mac": base, "eth.macs": "8"})
    assert p.returncode == 0, p.stderr
    assert b.keys()["npu0.eth0.mac"] == mac


BOARD = """\
npu0.phy0.label=1
npu0.phy0.eth=0
npu0.phy1.label=2
npu0.phy1.eth=4:1:2:3
npu0.eth0.mac=0
npu0.eth1.mac=1
npu0.eth2.mac=2
npu0.eth3.mac=3
npu0.eth4.mac=7
npu0.bp0.init_speed=10G
npu0.bp0.port0.mac=4
npu0.bp0.port1.mac=5
npu0.bp1.init_speed=10G
npu0.bp1.port0.mac=6
npu0.bp1.port1.mac=0x7
npu0.bp3.init_speed=10G
npu0.bp3.port0.mac=1
npu0.bp3.port1.mac=1
"""


def test_eths_and_bp_pairs_get_addresses(make_board):
    b, p = build(make_board, BOARD + "npu0.eth.macs.used=6\n",
                 **{"eth.mac": "02:00:00:00:00:fe", "eth.macs": "8"})
    assert (p.returncode, p.stderr) == (0, "")
    keys = b.keys()
    got = {k.removeprefix("npu0."): v for k, v in keys.items() if k.endswith("mac") and k != "npu0.eth.mac"}
    assert got == {
        "eth0.mac": "02:00:00:00:00:fe", "eth1.mac": "02:00:00:00:00:ff",
        "eth2.mac": "02:00:00:00:01:00", "eth3.mac": "02:00:00:00:01:01",
        "eth4.mac": "02:00:00:00:01:05",
        "bp0.port0.mac": "02:00:00:00:01:02", "bp0.port1.mac": "02:00:00:00:01:03",
        "bp1.port0.mac": "02:00:00:00:01:04", "bp1.port1.mac": "02:00:00:00:01:05",
        # bp2 is missing, so the walk stops before bp3
        "bp3.port0.mac": "1", "bp3.port1.mac": "1",
        "cpu0.eth.mac": "02:00:00:00:01:04"}
    assert keys["cpu0.eth.macs"] == "2"


@pytest.mark.parametrize("phy1_eth, message", [
    ("5:6", "Error parsing npu0.phy1.eth=5:6 for eth entries\n"),
    ("5:6:7", "Error parsing npu0.phy1.eth=5:6:7 for eth entries\n"),
    (None, "Error getting the eth entry npu0.phy1.eth\n"),
])
def test_unreadable_eth_entry_ends_the_walk_not_the_probe(make_board, phy1_eth, message):
    text = ("npu0.phy0.label=1\nnpu0.phy0.eth=0\nnpu0.eth0.mac=1\n"
            "npu0.phy1.label=2\nnpu0.eth5.mac=2\n"
            "npu0.phy2.label=3\nnpu0.phy2.eth=7\nnpu0.eth7.mac=3\n"
            "npu0.bp0.init_speed=10G\nnpu0.bp0.port0.mac=4\nnpu0.bp0.port1.mac=5\n")
    if phy1_eth:
        text += f"npu0.phy1.eth={phy1_eth}\n"
    b, p = build(make_board, text)
    assert (p.returncode, p.stderr) == (0, message)
    keys = b.keys()
    assert keys["npu0.eth0.mac"] == "02:00:00:00:00:01"
    assert [keys[k] for k in ("npu0.eth5.mac", "npu0.eth7.mac", "npu0.bp0.port0.mac",
                              "npu0.bp0.port1.mac")] == ["2", "3", "4", "5"]


@pytest.mark.parametrize("vpd_keys, plt_used, cpu", [
    ({"eth.macs": "16"}, "10", ("02:00:00:00:00:0a", "6")),
    ({"eth.macs": "0x10", "eth.macs.used": "0x0c"}, None, ("02:00:00:00:00:0c", "4")),
    ({"eth.macs": "16"}, None, None),
])
def test_cpu_mac_keys(make_board, vpd_keys, plt_used, cpu):
    text = "npu0.phy0.label=1\n" if plt_used is None else f"npu0.eth.macs.used={plt_used}\n"
    b, p = build(make_board, text + "npu0.phy0.eth=0\nnpu0.eth0.mac=1\n", **vpd_keys)
    assert p.returncode == 0, p.stderr
    keys = b.keys()
    assert (keys.get("cpu0.eth.mac"), keys.get("cpu0.eth.macs")) == (cpu or (None, None))
