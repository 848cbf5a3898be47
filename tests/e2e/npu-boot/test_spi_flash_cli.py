"""npu-spi-flash: its option checks, the search for the bridge, the platform number in the
bridge's EEPROM, handing the SPI bus over, and the manufacturing set-up."""
import subprocess

import pytest

from bootboard import bridge

USAGE = """
Update flash on the NPU.
{prog} [options]:
  -w          Write flash.
  -r          Read flash.
  -e          Erase flash.
  -a address  Address to start transaction. (default is 0)
  -c count    Count of bytes for transaction. (for -r,-e)
  -f file     File for read or write. (for -w,-r)
  -m VNKAXXXX Manufacturing init of the mcp2210
  -p          Print VNKAXXXX number
  -t          Reset the NPU
  -d          Disable WIP checks when writing
  -s          Use Chip Erase command to erase whole chip when writing
  -k          Try for a 32KB block erase, the default is 64KB
  -i          Display a progress indicator for reads and writes
  -h          Print this help.
"""


def tool(bin_dir, *args):
    prog = str(bin_dir / "npu-spi-flash")
    p = subprocess.run([prog, *args], capture_output=True, text=True)
    return p, USAGE.format(prog=prog)


@pytest.mark.parametrize("args, line", [
    (["-t", "-a", "0"], "You can have only -t by itself."),
    (["-t", "-p"], "You can have only -t by itself."),
    (["-p", "-r"], "You can have only -p by itself."),
    (["-p", "-m", "VNKA0202"], "You can have only -p by itself."),
    (["-m", "VNKA0202", "-c", "1"], "You can have only -m by itself."),
    (["-w", "-r", "-f", "x"], "You can have only one of -w -r or -e selected."),
    (["-a", "0x10000"], "You must have one of -w -r -e -t or -m selected."),
    (["-w", "-c", "4", "-f", "x"], "You cannot use -c with -w."),
    (["-w"], "You must use -f with -w."),
    (["-r", "-c", "16"], "You must use -f with -r."),
    (["-r", "-f", "x"], "You must use -c with -r."),
    (["-e"], "You must use -c with -e."),
])
def test_option_checks_in_order(bin_dir, args, line):
    p, usage = tool(bin_dir, *args)
    assert (p.returncode, p.stdout, p.stderr) == (1, line + "\n" + usage, "")


@pytest.mark.parametrize("args, status, err", [
    (["-h"], 0, ""),
    (["-x"], 1, ""),            # outside the set, and getopt says nothing
    (["-a"], 1, ""),            # a missing argument likewise
    (["-m", "VNKA202"], 1, "partno must be in VNKAXXXX format. VNKA202"),
    (["-m", "VNKB0202"], 1, "partno must be in VNKAXXXX format. VNKB0202"),
    (["-m", "VNKA02x2"], 1, "partno must be in VNKAXXXX format. VNKA02x2"),
])
def test_usage(bin_dir, args, status, err):
    p, usage = tool(bin_dir, *args)
    assert (p.returncode, p.stdout, p.stderr) == (status, usage, err)


def test_bridge_found_among_decoys(make_board):
    b = make_board({
        "sysfs": {"usb": {
            "usb1": {},                                              # no idVendor: skipped
            "2-1": {"idVendor": "1d6b", "idProduct": "0002"},        # another vendor
            "1-2": {"idVendor": "04d8", "idProduct": "00dd"},        # another product
            ".1-9": {"idVendor": "04d8", "idProduct": "00de"},       # dot entries are skipped
        }},
        "mcp2210": bridge(usb="1-7", hidraw=5),
    })
    p = b.run("npu-spi-flash", "-p")
    assert (p.returncode, p.stdout, p.stderr) == (0, "VNKA0202\n", "")
    assert b.trace("mcp2210 0x") == ["mcp2210 0x50 out=5000 in=5000",
                                     "mcp2210 0x50 out=5001 in=500001ca"]


@pytest.mark.parametrize("usb", [
    {"2-1": {"idVendor": "1d6b", "idProduct": "0002"}},   # no bridge at all
    {"2-1": {"idVendor": "1d6b"}},                        # an idProduct that cannot be read
    {".1-9": {"idVendor": "04d8", "idProduct": "00de"}},  # the bridge's ids on a dot entry
])
def test_bridge_not_found(make_board, usb):
    b = make_board({"sysfs": {"usb": usb}})
    p = b.run("npu-spi-flash", "-p")
    assert (p.returncode, p.stdout, p.stderr) == (1, "", "Error finding USB SPI device name.\n")


def test_bridge_name_unfit_for_the_shell_is_refused(make_board):
    b = make_board({"mcp2210": bridge(usb="1-4;touch x")})
    p = b.run("npu-spi-flash", "-p")
    assert (p.returncode, p.stderr) == (1, "Error finding USB SPI device name.\n")


def test_bridge_node_missing(make_board):
    b = make_board({"mcp2210": bridge()})
    (b.path / "dev/hidraw3").unlink()
    p = b.run("npu-spi-flash", "-p")
    assert p.returncode == 1
    assert p.stderr == ("\n\tUnable to open device: No such file or directory\n"
                        "Error opening USB SPI device.\n")


# The GPIO values that take the bus from the NPU and give it back, per board group.
@pytest.mark.parametrize("eeprom, take, release", [
    ("00 ca", "dfff", "f7ff"),   # 202
    ("00 e4", "dfff", "f7ff"),   # 228
    ("00 d0", "ffff", "d7ff"),   # 208
    ("00 e0", "ffff", "d7ff"),   # 224
    ("00 c8", "d7ff", "ffff"),   # 200
])
def test_reset_takes_and_releases_the_bus(make_board, eeprom, take, release):
    b = make_board({"mcp2210": bridge(eeprom)})
    p = b.run("npu-spi-flash", "-t", "-d")   # -d is not refused with -t
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    values = [l.split()[2] for l in b.trace("mcp2210 0x30")]
    assert values == [f"out=30000000{take}", f"out=30000000{release}"]
    assert b.trace("mcp2210 bus") == ["mcp2210 bus host (NPU held in reset)",
                                      "mcp2210 bus npu (NPU out of reset)"]
    # gpio_write keeps the other pins as they were and makes GP0, GP3 and GP5 outputs.
    assert "dir=0x01d6" in b.ctl("mcp2210").stdout


def test_erased_eeprom_reads_platform_9999(make_board):
    b = make_board({"mcp2210": bridge("ff ff")})
    p = b.run("npu-spi-flash", "-t")
    assert (p.returncode, p.stderr) == (1, "Error unknown platform\n"
                                           "Error getting control of the SPI bus.\n")
    assert b.trace("mcp2210 0x30") == []
    p = b.run("npu-spi-flash", "-p")
    assert (p.returncode, p.stdout) == (0, "VNKA9999\n")


@pytest.mark.parametrize("partno, eeprom, output, direction", [
    ("VNKA0208", "00d0", "0x0008", "0x01d7"),   # GP3 and GP5 outputs, GP3 high at power-up
    ("VNKA0202", "00ca", "0x0000", "0x01ff"),   # every pin an input
])
def test_manufacturing_setup(make_board, partno, eeprom, output, direction):
    b = make_board({"mcp2210": bridge("ff ff")})
    p = b.run("npu-spi-flash", "-m", partno)
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    state = b.ctl("mcp2210").stdout
    assert (f"power-up pins=000000000000000000 output={output} direction={direction} "
            "other=0x00 access=0x00") in state
    assert f"eeprom={eeprom}" in state
    assert b.trace("mcp2210 bus") == []   # -m never takes the bus
    assert b.run("npu-spi-flash", "-p").stdout == partno + "\n"
