"""The base-board VPD scan and the choice of the board's plt db file."""
import pytest

from probeboard import VPD


def vpd(**changes):
    """VPD with changed keys; a value None drops the key."""
    keys = {**VPD, **{k.replace("_", "."): v for k, v in changes.items()}}
    return {k: v for k, v in keys.items() if v is not None}


PLT = {"VNKA0210-0001R02.txt": "npu0.loaded=R02\n"}


# Bus 0 holds something that is no usable VPD (or nothing); buses 2 and 5 hold good ones.
@pytest.mark.parametrize("bus0, ctl, message", [
    (None, None, ""),
    (vpd(), ("set", "0", "01"), ""),                                # update bit set
    (vpd(), ("set", "4", "00040000"), ""),                          # used beyond the 256 bytes
    (vpd(), ("set", "4", "10000000"), ""),                          # used below a header
    (vpd(), ("set", "40", "00"), ""),                               # damaged after sealing
    (vpd(), ("fail", "40", "EIO"), ""),                             # a read fails midway
    (vpd(assembly_partno="VNKA0210-001"), None, "Error with part number format.\n"),
    (vpd(assembly_partno=None), None, "Missing assembly.partno in VPD\n"),
], ids=["absent", "update-bit", "used-too-big", "used-too-small", "bad-seal", "read-error",
        "short-partno", "no-partno"])
def test_first_good_bus_wins(make_board, bus0, ctl, message):
    vpds = {2: vpd(assembly_serial="S2"), 5: vpd(assembly_serial="S5")}
    if bus0:
        vpds[0] = bus0
    b = make_board(vpds=vpds, plt=PLT)
    if ctl:
        b.ctl(ctl[0], "i2c-0", "0x57", *ctl[1:])
    p = b.build()
    assert (p.returncode, p.stderr) == (0, message)
    keys = b.keys()
    assert keys["npu0.assembly.serial"] == "S2"
    assert keys["npu0.loaded"] == "R02"
    assert not [t for t in b.trace() if t.startswith("i2c-5")]


def test_vpd_keys_are_copied_in_order_under_the_prefix(make_board):
    b = make_board(vpds={0: vpd(extra_key="x y", class_="a")}, plt={})
    assert b.build().returncode == 0
    assert list(b.keys().items()) == [("npu0." + k, v) for k, v in vpd(extra_key="x y",
                                                                        class_="a").items()]


@pytest.mark.parametrize("files, changes, loaded", [
    (["R01", "R02", "R05"], {"assembly_revision": "03"}, "R02"),
    (["R01", "R02", "R05"], {"assembly_revision": "5"}, "R05"),
    (["R01", "R02"], {"assembly_revision": "00"}, None),
    (["R01", "R05"], {"assembly_revision": "4294967298"}, "R05"),   # not wrapped to 2
    (["aR00", "aR02", "R01"], {"class": "a"}, "aR02"),
    (["aR00", "aR02", "R01"], {"class": "a", "assembly_revision": "01"}, "aR00"),
    (["aR00", "R02"], {"class": "abc"}, "aR00"),
    (["aR02", "bR01", "R01"], {"assembly_revision": "03"}, "R01"),   # class files are not ours
    (["R01", "VNKA0210-0002R01"], {}, "R01"),
    ([], {}, None),
], ids=["highest-at-or-below", "equal", "none-qualifies", "beyond-int", "class", "class-older",
        "class-first-letter", "no-class-skips-class-files", "other-part", "no-file"])
def test_plt_db_file_choice(make_board, files, changes, loaded):
    plt = {}
    for f in files:
        name = f if f.startswith("VNKA") else "VNKA0210-0001" + f
        plt[name + ".txt"] = f"npu0.loaded={f}\n"
    b = make_board(vpds={0: vpd(**changes)}, plt=plt)
    p = b.build()
    assert p.returncode == 0, p.stderr
    assert b.keys().get("npu0.loaded") == loaded


@pytest.mark.parametrize("cls", [";", "$", " a", "-"])
def test_class_outside_letters_and_digits_is_no_class(make_board, cls):
    # ";" would end the listing command and run a file name as a program.
    plt = {"VNKA0210-0001R02.txt": "npu0.loaded=R02\n",
           "VNKA0210-0001;R02.txt": "npu0.loaded=bad\n"}
    b = make_board(vpds={0: vpd(**{"class": cls})}, plt=plt)
    p = b.build()
    assert p.returncode == 0
    assert f"Ignoring class {cls} in the VPD: not a letter or digit\n" in p.stderr
    assert b.keys()["npu0.loaded"] == "R02"
