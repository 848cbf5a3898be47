"""qel-sff -p N -t: the pin test against an SFP DVT test board in the cage. A good board passes
every pin; a board with a stuck line, or a database that describes a line differently, fails
just that pin and the run still ends with status 0; I/O errors end the test with status 1."""
import json

import pytest

from toolboard import phy_keys


def board_yaml(bus=3, stuck=None, module=False):
    """A cage on bus with the test board in it (and with module, a module's EEPROM answering
    too). Each wire gives the board line it lands on and the line's level while the expander
    line is high; the database below reads them back."""
    tb = {"type": "sfp_testboard",
          "tx_fault": {"cpld": "main", "reg": 0x40, "bit": 16},
          "present": {"cpld": "main", "reg": 0x41, "bit": 0, "level": 0},   # high: no module
          "rx_los": {"gpio": 0, "line": 5, "level": 0},
          "tx_disable": {"cpld": "main", "reg": 0x40, "bit": 17},
          "rate_select_1": {"cpld": "main", "reg": 0x40, "bit": 18, "level": 0},
          "rate_select_0": {"gpio": 0, "line": 6}}
    if stuck:
        tb["stuck"] = stuck
    return json.dumps({
        "cpld": {"main": {"i3c": 24, "busy_polls": 0,
                          "registers": {0x40: 0x40000, 0x41: 0}}},
        "i2c": {3: {"kind": "smbus"}, bus: {"devices": {0x38: tb}}},
        "gpio": {0: {"lines": 32}},
        "cages": {"sfp0": {"bus": bus, "present": {"cpld": "main", "reg": 0x41, "bit": 0},
                           "inserted": module}},
    })


def keys(bus=3, **changes):
    phy = {"label": "1", "type": "SFP+", "sff": "8431", "SFF-8431": f"i2c1:{bus}:80",
           "pin.present": "cpld:0x41.0", "pin.tx_fault": "cpld:0x40.16",
           "pin.rx_los": "-gpio:0:5", "pin.tx_disable": "cpld:0x40.17",
           "pin.rate_select_0": "gpio:0:6", "pin.rate_select_1": "-cpld:0x40.18"}
    phy.update(changes)
    return phy_keys([phy], {"npu0.cpld.location": "i3c:24"})


PINS = ["present", "tx_fault", "rx_los", "as0", "as1", "tx_disable"]


def report(fails=(), upto=None):
    """The standard output of a run: each pin's two lines, then the overall line; with upto,
    the run ends with the Testing line of that pin."""
    out = ""
    for pin in PINS:
        out += f"Testing {pin} pin for phy0\n"
        if pin == upto:
            return out
        out += f"Done testing {pin} pin for phy0 {'FAIL' if pin in fails else 'PASS'}\n"
    return out + f"Done testing pins for phy0 {'FAIL' if fails else 'PASS'}\n"


@pytest.mark.parametrize("bus", [3, 16])
def test_good_board_passes_and_leaves_the_lines_as_the_test_ends(make_board, bus):
    b = make_board(board_yaml(bus), keys(bus))
    p = b.run("qel-sff", "-p", "0", "-t")
    assert (p.stdout, p.stderr, p.returncode) == (report(), "", 0)
    # present driven (output 3 low), tx_fault and rx_los high; rate selects and tx_disable 0
    assert b.ctl("get", f"i2c-{bus}", "0x38", "1", "3").stdout.strip() == "f700e6"
    assert b.ctl("cpld", "main", "0x41").stdout.strip() == "0x00000001"
    assert b.ctl("cpld", "main", "0x40").stdout.strip() == "0x00050000"
    assert (b.ctl("gpio", "0", "5").stdout.strip(),
            b.ctl("gpio", "0", "6").stdout.strip()) == ("0", "0")


@pytest.mark.parametrize("stuck,changes,fails,stderr", [
    # broken test boards: one stuck line fails its pin
    ({3: 1}, {}, ["present"], "SFP reporting not present when present is set on phy0\n"),
    ({0: 1}, {}, ["tx_fault"], "SFP reporting tx_fault when tx_fault not set on phy0\n"),
    ({4: 0}, {}, ["rx_los"], "SFP reporting not rx_los when rx_los is set on phy0\n"),
    ({5: 0}, {}, ["as0"], "TB reporting not as0 when as0 is set on phy0\n"),
    ({2: 1}, {}, ["as1"], "TB reporting as1 when as1 is not set on phy0\n"),
    ({1: 0}, {}, ["tx_disable"],
     "TB reporting not tx_disable when tx_disable is set on phy0\n"),
    ({0: 0, 1: 1}, {}, ["tx_fault", "tx_disable"],
     "SFP reporting not tx_fault when tx_fault is set on phy0\n"
     "TB reporting tx_disable when tx_disable is not set on phy0\n"),
    # a module reported while the board says none (a module's EEPROM answers the selection)
    ({3: 0, "module": True}, {}, ["present"],
     "SFP reporting present when present not set on phy0\n"),
    # lines the database does not describe
    ({}, {"pin.tx_fault": None}, [], "Pin tx_fault not supported for phy0\n"),
    ({}, {"pin.rx_los": None}, [], "Pin rx_los not supported for phy0\n"),
    ({}, {"pin.tx_disable": None}, [], "Pin tx_disable not supported for phy0\n"),
    ({}, {"pin.rate_select_1": None}, [],
     "Pin as1 not supported in platform data for phy0\nTB reporting as1 0 for phy0\n"),
    ({2: 1}, {"pin.rate_select_1": None}, [],
     "Pin as1 not supported in platform data for phy0\nTB reporting as1 1 for phy0\n"),
    # rate select 0: an SFP+ cage must have it; an SFP cage must leave it low
    ({}, {"pin.rate_select_0": None}, ["as0"],
     "ERROR Pin as0 not supported in platform data for SFP+ phy0\nTB reporting as0 0 for phy0\n"),
    ({}, {"pin.rate_select_0": None, "type": "SFP"}, [],
     "Pin as0 not supported in platform data for SFP phy0\nTB reporting as0 0 for phy0\n"),
    ({5: 1}, {"pin.rate_select_0": None, "type": "SFP"}, ["as0"],
     "Pin as0 not supported in platform data for SFP phy0\nTB reporting as0 1 for phy0\n"
     "TB reporting as0 1 for SFP phy0\n"),
    ({5: 1}, {"pin.rate_select_0": None, "type": "SFP28"}, [],
     "Pin as0 not supported in platform data for SFP phy0\nTB reporting as0 1 for phy0\n"),
])
def test_failing_pins_still_complete_the_run(make_board, stuck, changes, fails, stderr):
    stuck = dict(stuck)
    module = stuck.pop("module", False)
    b = make_board(board_yaml(stuck=stuck, module=module), keys(**changes))
    p = b.run("qel-sff", "-p", "0", "-t")
    assert (p.stdout, p.stderr, p.returncode) == (report(fails), stderr, 0)


CLOSING = "Error with sfp DVT board test for phy0 {}\n"


@pytest.mark.parametrize("setup,changes,stdout,stderr", [
    # no test board in the cage: its set-up writes find nothing
    ([("absent", "i2c-3", "0x38")], {}, "",
     "Error opening the SFP DVT test board for phy0 No such device or address\n" +
     CLOSING.format("No such device or address")),
    ([], {"sff": "8436", "SFF-8431": None, "SFF-8436": "i2c1:3:80"}, "",
     "Error opening the SFP DVT test board for phy0 No such file or directory\n" +
     CLOSING.format("No such file or directory")),
    ([], {"SFF-8431": "i2c1:3"}, "",
     "Error opening the SFP DVT test board for phy0 Invalid argument\n" +
     CLOSING.format("Invalid argument")),
    # the library does not take the phy as a cage, or finds no module EEPROM where its line
    # reports one
    ([], {"pin.present": "-cpld:0x41.0"}, "",
     "Error opening sff for phy0\n" + CLOSING.format("No such device or address")),
    ([], {"SFF-8431": "i2c1:3:81"}, "",
     "Error opening sff for phy0\n" + CLOSING.format("Invalid argument")),
    ([], {"type": None}, report(upto="as0").rsplit("Testing", 1)[0],
     "Error reading phy0.type\n" + CLOSING.format("No such file or directory")),
    # I/O errors on the test board: set-up takes accesses 1 to 3, present 4 and 5
    ([("fail", "i2c-3", "0x38", "6", "EIO")], {}, report(upto="tx_fault"),
     "Error setting tx_fault pin of sfp for phy0\n" + CLOSING.format("Input/output error")),
    ([("fail", "i2c-3", "0x38", "5", "EIO")], {}, report(upto="present"),
     "Error setting present pin of sfp for phy0\n" + CLOSING.format("Input/output error")),
    ([("fail", "i2c-3", "0x38", "10", "EIO")], {}, report(upto="rx_los"),
     "Error setting rx_los pin of sfp for phy0\n" + CLOSING.format("Input/output error")),
    # as0: the library's two sets, each followed by an input read (accesses 14 and 15)
    ([("fail", "i2c-3", "0x38", "14", "EIO")], {}, report(upto="as0"),
     "Error getting as0 pin of sfp for phy0\n" + CLOSING.format("Input/output error")),
    ([("fail", "i2c-3", "0x38", "16", "EIO")], {}, report(upto="as1"),
     "Error getting as1 pin of sfp for phy0\n" + CLOSING.format("Input/output error")),
    ([("fail", "i2c-3", "0x38", "18", "EIO")], {}, report(upto="tx_disable"),
     "Error getting tx_disable pin of sfp for phy0\n" + CLOSING.format("Input/output error")),
    ([], {"pin.rate_select_0": "gpio:0:99"}, report(upto="as0"),
     "Error setting as0 (rate_select_0) of sfp for phy0\n" +
     CLOSING.format("Invalid argument")),
])
def test_errors_end_the_test(make_board, setup, changes, stdout, stderr):
    b = make_board(board_yaml(), keys(**changes))
    for s in setup:
        b.ctl(*s)
    p = b.run("qel-sff", "-p", "0", "-t")
    assert (p.stdout, p.stderr, p.returncode) == (stdout, stderr, 1)
