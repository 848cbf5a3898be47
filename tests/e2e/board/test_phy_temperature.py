"""qel-phy-temperature: a port's PHY temperature by phy number or label, for PHY models with
and without a sensor, and the argument and database failures."""
import pytest

BOARD = """
switch: {port_file: /run/ies/server.port}
mdio: {1: {0x05: {c45: {"3.0xdb0c": 0x7ff}}, 0x06: {c45: {"3.0x80da": 6}}}}
"""

# phy0 "1": 10G PHY, phy1 "3": copper PHY, phy2 "7": a model without a sensor, phy3 "8": its
# location missing.
KEYS = {"npu0.phy0.label": "1", "npu0.phy0.eth": "0", "npu0.eth0.port": "0:1",
        "npu0.phy0.phy": "MVL3610", "npu0.phy0.MVL3610": "mdio45:1:5",
        "npu0.phy1.label": "3", "npu0.phy1.eth": "1:2", "npu0.eth1.port": "0:2",
        "npu0.phy1.phy": "MVL1543", "npu0.phy1.MVL1543": "mdio45:1:6",
        "npu0.phy2.label": "7", "npu0.phy2.eth": "3", "npu0.eth3.port": "0:3",
        "npu0.phy2.phy": "AQR412",
        "npu0.phy3.label": "8", "npu0.phy3.eth": "4", "npu0.eth4.port": "0:4",
        "npu0.phy3.phy": "MVL3610"}


@pytest.fixture
def phys(board):
    b = board(BOARD)
    b.database(KEYS)
    return b


@pytest.mark.parametrize("args,out", [
    (["0"], "phy0 temperatures 297453 0\n"),
    (["0x1"], "phy1 temperatures 5000 0\n"),
    (["-l", "1"], "phy0 temperatures 297453 0\n"),
    (["--label", "3b2"], "phy1 temperatures 5000 0\n"),   # a breakout interface of port 3
    (["2"], "phy2 temperatures 0 0\n"),
])
def test_temperature(phys, args, out):
    assert phys.tool("qel-phy-temperature", *args) == (0, out, "")


@pytest.mark.parametrize("args,err", [
    (["4"], "Invalid phy number 4 must be 0-3\n"),
    (["--", "-1"], "Invalid phy number -1 must be 0-3\n"),
    (["-l", "9"], "Error with label 9 lookup. No such device or address.\n"),
    (["3"], "Error with qel_tmp_read_phy for phy3 "),
])
def test_failures(phys, args, err):
    status, out, e = phys.tool("qel-phy-temperature", *args)
    assert (status, out) == (1, "") and e.startswith(err)
    if args == ["3"]:
        assert e.splitlines()[1].startswith("Error with print_phy_temperature. ")


def test_arguments_and_database(board):
    b = board(BOARD)
    tool = "qel-phy-temperature"
    assert b.tool("qel-phy-temperature") == (1, "", f"{tool}: Too few arguments specified\n")
    assert b.tool("qel-phy-temperature", 1, 2) == (1, "", f"{tool}: Too many arguments specified\n")
    assert b.tool("qel-phy-temperature", 0) == (
        1, "", "Error opening platform database. No such file or directory\n")
    status, out, _ = b.tool("qel-phy-temperature", "-h")
    assert status == 0 and out == (f"Usage: {tool} [options] phy_num\n\n"
                                   "  -l           Use label to specify the port to read PHY "
                                   "temperature for\n"
                                   "  -h           Display this help information.\n")
    assert b.tool("qel-phy-temperature", "-x", 0)[:2] == (1, out)
