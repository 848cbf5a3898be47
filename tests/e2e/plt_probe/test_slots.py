"""Plug-in slots: the slots probed per base part number, their presence through the main CPLD,
the module VPDs behind their select lines and the modules' plt db files with fix-up codes."""
import pytest

from probeboard import VPD

MODULE = {"assembly.partno": "VNKA0301-0001", "assembly.revision": "01",
          "eth.mac": "02:00:00:00:10:00", "eth.macs": "8"}


def base_vpd(partno):
    return {**VPD, "assembly.partno": partno}


def slot_keys(slots="ABCD"):
    """Presence bits 0-3 of CPLD register 0x60; module EEPROMs on bus 4 at 0x50 + the slot's
    index, each behind GPIO line 20 + index."""
    text = "npu0.cpld.location=i3c:24\n"
    for i, x in enumerate(slots):
        text += (f"npu0.slot{x}.presdet=cpld:0x60:{i}\nnpu0.slot{x}.vpd=i2c1:4:0x{0x50 + i:x}\n"
                 f"npu0.slot{x}.i2c_select=gpio:0:{20 + i}:1\n")
    return text


def modules(present, keys=MODULE):
    return {(4, 0x50 + "ABCD".index(x)): (f"gpio:0:{20 + 'ABCD'.index(x)}:1", keys)
            for x in present}


def presence(present):
    return sum(1 << "ABCD".index(x) for x in present)


@pytest.mark.parametrize("partno, slots", [
    ("VNKA0202-0001", "A"), ("VNKA0004-0002", "A"), ("VNKA0203-0001", "AB"),
    ("VNKA0228-0003", "AB"), ("VNKA0204-0001", "ABCD"), ("VNKA0205-0001", "ABCD"),
    ("VNKA0225-0001", "ABCD"), ("VNKA0226-0001", "ABCD"), ("VNKA0210-0001", ""),
])
def test_slots_probed_by_part_number(make_board, partno, slots):
    b = make_board(vpds={0: base_vpd(partno)}, plt={f"{partno}R02.txt": slot_keys()},
                   cpld={0x60: 0})
    p = b.build()
    assert (p.returncode, p.stderr) == (0, "")
    keys = b.keys()
    assert [x for x in "ABCD" if f"npu0.slot{x}.present" in keys] == list(slots)
    assert all(keys[f"npu0.slot{x}.present"] == "0" for x in slots)
    assert ("npu0.device1.id" in keys) == (len(slots) == 4)


@pytest.mark.parametrize("present, ids", [
    ("", "1023"), ("C", "1023"), ("D", "1032"), ("CD", "1023"), ("ABD", "1032"),
])
def test_four_slot_presence_and_device_ids(make_board, present, ids):
    b = make_board(vpds={0: base_vpd("VNKA0204-0001")},
                   plt={"VNKA0204-0001R02.txt": slot_keys()}, modules=modules(present),
                   cpld={0x60: presence(present) | 0xf0})
    p = b.build()
    # The modules have no plt db file: ls says so for each, and the build goes on.
    assert p.returncode == 0
    assert p.stderr.splitlines() == [
        "ls: cannot access 'VNKA0301-0001*.txt': No such file or directory"] * len(present)
    keys = b.keys()
    assert "".join(keys[f"npu0.slot{x}.present"] for x in "ABCD") == "".join(
        "1" if x in present else "0" for x in "ABCD")
    assert (keys["npu0.device3.present"], keys["npu0.device4.present"]) == (
        "1" if "C" in present else "0", "1" if "D" in present else "0")
    assert "".join(keys[f"npu0.device{d}.id"] for d in range(1, 5)) == ids
    # Each module's VPD is copied under its slot.
    for x in present:
        assert keys[f"npu0.slot{x}.assembly.partno"] == "VNKA0301-0001"


MODULE_FILE = {"VNKA0301-0001R01.txt": "Bphy%d.label=AM\n"}


@pytest.mark.parametrize("partno, plt, present, mods, message", [
    ("VNKA0203-0001", "npu0.cpld.location=i3c:24\n", "", {},
     "Did not find slotA.presdet in platform database\n"),
    ("VNKA0203-0001", slot_keys().replace("cpld:0x60:1", "cpld:0x60"), "", {},
     "Error parsing presdet cpld:0x60\n"),
    ("VNKA0203-0001", slot_keys().replace("npu0.cpld.location=i3c:24\n", ""), "", {},
     "Error with qel_spi_cpld_open No such device\n"),
    ("VNKA0202-0001", slot_keys().replace("npu0.slotA.vpd=i2c1:4:0x50\n", ""), "A", {},
     "Error reading vpd npu0.slotA.vpd\n"),
    ("VNKA0202-0001", slot_keys().replace("i2c1:4:0x50", "i2c0:4:0x50"), "A", {},
     "Error parsing vpd npu0.slotA.vpd=i2c0:4:0x50\n"),
    ("VNKA0202-0001", slot_keys().replace("i2c1:4:0x50", "i2c1:99:0x50"), "A", {},
     "Error opening I2C bus 99 at address 0x50\n"),
    ("VNKA0202-0001", slot_keys(), "A", {},
     "Did not find a VPD EEPROM on I2C bus 4 at address 0x50\n"),
    # The module answers only behind its own select line.
    ("VNKA0202-0001", slot_keys().replace("gpio:0:20:1", "gpio:0:21:1"), "A", "A",
     "Did not find a VPD EEPROM on I2C bus 4 at address 0x50\n"),
    ("VNKA0202-0001", slot_keys().replace("gpio:0:20:1", "gpio:0"), "A", "A",
     "Error with qel_eeprom_smbus_read_i2c_select\n"),
    ("VNKA0226-0001", slot_keys(), "D", "D",
     "Could not find correct module info for VNKA0226-0001 slot D\n"
     "Error loading plt db file /opt/tovrak/plt/VNKA0301-0001R01.txt "),
    ("VNKA0202-0001", slot_keys(), "A", {"A": {**MODULE, "eth.mac": "none"}},
     "Error with module MAC address pool npu0.slotA.eth.mac Invalid argument\n"),
], ids=["no-presdet", "bad-presdet", "no-cpld", "no-vpd-key", "bad-vpd-key", "no-bus",
        "no-module", "wrong-select", "bad-select", "no-record", "no-module-pool"])
def test_slot_failures_fail_the_probe(make_board, partno, plt, present, mods, message):
    if isinstance(mods, str):
        mods = modules(mods)
    elif mods:
        mods = {k: v for x, keys in mods.items() for k, v in modules(x, keys).items()}
    b = make_board(vpds={0: base_vpd(partno)}, plt={f"{partno}R02.txt": plt, **MODULE_FILE},
                   modules=mods, cpld={0x60: presence(present)})
    p = b.build()
    assert p.returncode == 1
    assert message in p.stderr
    assert p.stderr.splitlines()[-1].startswith("Error with probe_and_create_plt_db. ")
    if "slot D" in message:
        assert "Error loading db file for slot D\n" in p.stderr


def test_module_files_are_fixed_up_per_slot(make_board):
    """Slots A and B of a VNKA0203 board hold the same module: its file lands on the numbering
    of each slot (A: eth 16, port 2:11 going down; B: eth 24, port 3:11)."""
    base = slot_keys("AB") + "".join(
        f"npu0.phy{i}.label={i + 1}\nnpu0.phy{i}.eth={i}\nnpu0.eth{i}.mac={i}\n" for i in range(8))
    module = (
        "# one port per slot, then a marker line\n"
        "Bphy%d.label=Fslot%c\n"
        "Bphy%d.eth=C%d\n"
        "Bphy%d.mod=F%c\n"
        "Ceth%d.phy=B%d\n"
        "Ceth%d.port=J%d:%d\n"
        "X4=1\n"                          # moves port_minor by four lanes, sets nothing
        "Ceth%d.lane=J%d:%d\n"
        "Rslot_r%d=1\n"
        "Ceth%d.mac=Y1\n"                 # the port is done: phy, eth and lanes move on
        "Bphy%d.label=Fafter%c\n"
        "Ceth%d.next=J%d:%d\n"
        "UBin_b=A1\n"                      # only where match_u is B
        "UCin_c=A1\n"
        "Vvalue_v=A%d\n"                   # value_v is -1 on these boards: nothing
        "Aempty=\n"
        "=Aempty\n"
        "Ahex=Q%x\n"
    )
    mods = modules("AB")
    mods[(4, 0x51)] = ("gpio:0:21:1", {**MODULE, "eth.mac": "02:00:00:00:20:00"})
    b = make_board(vpds={0: base_vpd("VNKA0203-0001")},
                   plt={"VNKA0203-0001R02.txt": base, "VNKA0301-0001R01.txt": module},
                   modules=mods, cpld={0x60: 0b11})
    p = b.build()
    assert (p.returncode, p.stderr) == (0, "")
    keys = b.keys()
    expect = {
        "npu0.phy8.label": "slotA", "npu0.phy8.eth": "16", "npu0.phy8.mod": "A",
        "npu0.eth16.phy": "8", "npu0.eth16.port": "2:11", "npu0.eth16.lane": "2:7",
        "npu0.slot_r0": "1", "npu0.eth16.mac": "02:00:00:00:10:01",
        "npu0.phy9.label": "afterA", "npu0.eth20.next": "2:3", "npu0.hex": "65",
        "npu0.phy10.label": "slotB", "npu0.phy10.eth": "24", "npu0.eth24.port": "3:11",
        "npu0.eth24.lane": "3:7", "npu0.slot_r2": "1", "npu0.eth24.mac": "02:00:00:00:20:01",
        "npu0.phy11.label": "afterB", "npu0.eth28.next": "3:3", "npu0.in_b": "1",
    }
    assert {k: keys.get(k) for k in expect} == expect
    assert not {"npu0.empty", "npu0.value_v", "npu0.in_c"} & set(keys)
