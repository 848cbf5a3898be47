"""qel-portmap's four views of the port map over a fake sysfs: the breakout suffixes, an
interface without a device and an index without a PCIe device (left out), the failures that
stop the map, and an interface found again after its address was set from the database."""
import pytest

MAC = "00:1b:c5:10:20:%02x"

# Port 1 (phy 0): eth0 on NIC 5. Port 5 (phy 1): a four-way breakout, eth4 to eth7, no NIC
# recorded. eth6 has no interface; eth7's is a USB one; index 11 (eth7) has no PCIe device.
KEYS = {"npu0.phy0.label": "1", "npu0.phy0.eth": "0", "npu0.phy0.nic": "5",
        "npu0.phy1.label": "5", "npu0.phy1.eth": "4:5:6:7"}
for eth, phy, index in [(0, 0, 5), (4, 1, 8), (5, 1, 9), (6, 1, 10), (7, 1, 11)]:
    KEYS.update({f"npu0.eth{eth}.mac": MAC % (eth + 1), f"npu0.eth{eth}.lifport": str(eth + 1),
                 f"npu0.eth{eth}.phy": str(phy), f"npu0.eth{eth}.port": f"0:{index}"})


def sysfs(eth0_type=0, eth0_pci="0000:05:00.0"):
    return f"""
sysfs:
  pci:
    "0000:05:00.0": {{port_association: 5}}
    "0000:06:00.0": {{port_association: 8}}
    "0000:06:00.1": {{port_association: 9}}
    "0000:06:00.2": {{port_association: 10}}
  usb: {{"1-1": {{idVendor: "04d8", idProduct: "00de"}}}}
  net:
    eth0: {{pci: "{eth0_pci}", address: "{MAC % 1}", addr_assign_type: {eth0_type}}}
    enp6s0f0: {{pci: "0000:06:00.0", address: "{MAC % 5}", addr_assign_type: 0}}
    enp6s0f1: {{pci: "0000:06:00.1", address: "{(MAC % 6).upper()}", addr_assign_type: 0}}
    usb0: {{usb: "1-1", address: "{MAC % 8}"}}
"""


@pytest.fixture
def portmap(board):
    def make(keys=KEYS, **kw):
        b = board(sysfs(**kw))
        b.database(keys)
        return b
    return make


@pytest.mark.parametrize("view,out,err", [
    ("-b", [f"{MAC % 1}, 1", f"{MAC % 5}, 5b1", f"{MAC % 6}, 5b2", f"{MAC % 7}, 5b3",
            f"{MAC % 8}, 5b4"], ""),
    ("--lifport", [f"{MAC % 1}, 1", f"{MAC % 5}, 5", f"{MAC % 6}, 6", f"{MAC % 7}, 7",
                   f"{MAC % 8}, 8"], ""),
    ("-d", ["eth0, 1", "enp6s0f0, 5b1", "enp6s0f1, 5b2", "usb0, 5b4"],
     f"Error finding port with MAC {MAC % 7}\n"),
    ("-g", [" gr, lif, pcie,         label", "  5,   1, 0000:05:00.0, Port1",
            "  8,   5, 0000:06:00.0, Port5b1", "  9,   6, 0000:06:00.1, Port5b2",
            " 10,   7, 0000:06:00.2, Port5b3"], "Error finding pcie id from index 11\n"),
])
def test_views(portmap, view, out, err):
    assert portmap().tool("qel-portmap", view) == (0, "".join(l + "\n" for l in out), err)


@pytest.mark.parametrize("eth_list,labels", [("8", ["3"]), ("8:9", ["3b1", "3b2"])])
def test_one_and_two_interfaces(portmap, eth_list, labels):
    keys = {"npu0.phy0.label": "3", "npu0.phy0.eth": eth_list,
            **{f"npu0.eth{e}.mac": MAC % e for e in (8, 9)}}
    out = [f"{MAC % (8 + i)}, {label}" for i, label in enumerate(labels)]
    assert portmap(keys).tool("qel-portmap", "-b") == (0, "".join(l + "\n" for l in out), "")


@pytest.mark.parametrize("eth0_type,eth0_pci,found", [
    (3, "0000:05:00.0", True),      # renumbered: found again on the port's NIC
    (3, "0000:07:00.0", False),     # an interface elsewhere with the port's address
    (1, "0000:05:00.0", True),
])
def test_interface_with_a_set_address(portmap, eth0_type, eth0_pci, found):
    status, out, err = portmap(eth0_type=eth0_type, eth0_pci=eth0_pci).tool("qel-portmap", "-d")
    assert status == 0 and out.startswith("eth0, 1\n") == found
    assert err.startswith(f"Error finding port with MAC {MAC % 1}\n") != found


def test_renumbered_interface_needs_a_recorded_nic(portmap):
    keys = {k: v for k, v in KEYS.items() if k != "npu0.phy0.nic"}
    status, out, err = portmap(keys, eth0_type=3).tool("qel-portmap", "-d")
    assert status == 0 and err.startswith(f"Error finding port with MAC {MAC % 1}\n")


# lines: how many lines the map printed before it stopped.
@pytest.mark.parametrize("view,change,lines,err", [
    ("-b", {"npu0.phy1.eth": "4:5:6"}, 1, "Error parsing eth entry 4:5:6 for phy1\n"),
    ("-b", {"npu0.phy1.eth": "x"}, 1, "Error parsing eth entry x for phy1\n"),
    ("-b", {"npu0.eth5.mac": ""}, 2, "Error finding key npu0.eth5.mac\n"),
    ("-b", {"npu0.phy1.eth": ""}, 1, "Error finding key npu0.phy1.eth\n"),
    ("-f", {"npu0.eth4.lifport": ""}, 1, "Error finding key npu0.eth4.lifport\n"),
    ("-g", {"npu0.eth4.port": "8"}, 2, "Error reading key npu0.eth4.port\n"),   # header too
    ("-d", {"npu0.eth4.phy": "one"}, 1, "Error with plt_get of phy for eth4\n"),
    ("-d", {"npu0.phy0.nic": "7"}, 0, "Error with qel_plt_check_nic_from_devname eth0 phy 0 "
                                      "eth 0 nic 7\nError with port NIC entry match for eth0\n"),
    ("-b", {"npu0.phy1.label": "5" * 126}, 1, "Error with string truncation\n"),
])
def test_failures_stop_the_map(portmap, view, change, lines, err):
    keys = {k: v for k, v in {**KEYS, **change}.items() if v}
    status, out, e = portmap(keys).tool("qel-portmap", view)
    assert status == 1 and len(out.splitlines()) == lines
    assert e.startswith(err) and e.splitlines()[-1].startswith("Error searching database. ")


def test_views_must_be_exactly_one(portmap):
    b = portmap()
    status, usage, _ = b.tool("qel-portmap", "-h")
    assert status == 0 and usage.startswith("Usage: ") and usage.endswith(
        "  -h           Display this help information.\n")
    for args in ([], ["-b", "-f"], ["-d", "-g", "-b"]):
        assert b.tool("qel-portmap", *args) == (
            1, usage, "You must select one of label (-b) or lifport (-f) or devname (-d) or "
                      "grandridge(-g).\n")
    assert b.tool("qel-portmap", "-x")[:2] == (1, usage)


def test_database_without_phys(board):
    b = board(sysfs())
    assert b.tool("qel-portmap", "-g") == (
        1, "", "Error opening platform database. No such file or directory\n")
    b.database({"npu0.eth0.mac": MAC % 1})
    assert b.tool("qel-portmap", "-g") == (0, " gr, lif, pcie,         label\n", "")
    assert b.tool("qel-portmap", "-b") == (0, "", "")
