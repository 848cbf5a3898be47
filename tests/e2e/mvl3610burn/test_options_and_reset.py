"""mvl3610burn's command line and the reset release through the CPLD bits the database names."""
import pytest

USAGE = [
    "Write firmware file to flash attached to mvl3610 PHY.",
    None,  # "Usage is <argv0> [options] [commands]"
    "  -b n     MDIO bus to use.",
    "  -d n     MDIO bus address to use.",
    "  -f file  Firmware file name.",
    "  -v       Version of running firmware.",
    "  -r       Remove reset on all 3610 devices.",
    "  -q       Remove reset on baseboard 3610 devices.",
]


def usage_text(prog):
    lines = [prog] + [l or f"Usage is {prog} [options] [commands]" for l in USAGE]
    return "".join(l + "\n" for l in lines)


@pytest.mark.parametrize("args,status", [
    (["-h"], 0),
    (["-h", "-x"], 0),         # -h ends the run when met
    (["-v", "-h"], 0),
    (["-x", "-h"], 1),         # an unknown option ends it first
    (["--bogus"], 1),
    (["-f"], 1),               # -f without its file
])
def test_usage(board, args, status):
    p = board.burn(*args)
    assert (p.returncode, p.stdout, p.stderr) == (status, usage_text(board.prog), "")
    assert board.mdio_trace() == []


@pytest.mark.parametrize("args", [[], ["-b", "1", "-d", "0"]])
def test_no_action(board, args):
    p = board.burn(*args)
    assert (p.returncode, p.stdout, p.stderr) == (1, "", "You must specify a firmware file with -f\n")


# phy0: main CPLD, decimal register, set the bit; phy1: no key (skipped); phy2: hex register,
# "+" clears; phy3: CPLD A, only under -r; phy4: octal register 040 = 0x20, any other
# character clears, bit 31.
RESET_DB = [
    "npu0.cpld.location=i3c:24",
    "npu0.cpldA.location=mdio45:0:0x1c",
    "npu0.phy0.label=xe0", "npu0.phy0.3610reset=cpld:-32.4",
    "npu0.phy1.label=xe1",
    "npu0.phy2.label=xe2", "npu0.phy2.3610reset=cpld:+0x21.0",
    "npu0.phy3.label=xe3", "npu0.phy3.3610reset=cpldA:-0x12.3",
    "npu0.phy4.label=xe4", "npu0.phy4.3610reset=cpld:x040.31",
    "npu0.phy9.3610reset=cpld:-0x22.0",   # beyond the phy count: never looked at
]


@pytest.mark.parametrize("args,cpld_a", [
    (["-r"], 0x00fc),
    (["--reset"], 0x00fc),
    (["-r", "-v", "-f", "/nonexistent"], 0x00fc),   # -r does only the release
    (["-q"], 0x00f4),                               # lettered CPLDs are skipped
    (["-q", "-v"], 0x00f4),
])
def test_reset_release(bare_board, args, cpld_a):
    b = bare_board
    b.load_db(RESET_DB)
    b.ctl("cpld", "main", 0x20, 0x8000a5a0)
    b.ctl("cpld", "main", 0x21, 0x000000ff)
    b.ctl("cpld", "main", 0x22, 0)
    b.ctl("cpld", "A", 0x12, 0x00f4)
    p = b.burn(*args)
    assert (p.returncode, p.stdout, p.stderr) == (0, "", "")
    assert b.cpld("main", 0x20) == 0x0000a5b0   # bit 4 set, bit 31 cleared, others kept
    assert b.cpld("main", 0x21) == 0x000000fe
    assert b.cpld("main", 0x22) == 0
    assert b.cpld("A", 0x12) == cpld_a
    assert [l for l in b.mdio_trace() if " 0x00 " in l or " 0x08 " in l] == []   # no PHY access


@pytest.mark.parametrize("value", [
    "cpld:5.3",          # no polarity character
    "cpld:-32",          # no bit
    "cpld:-32.32",       # outside the 32-bit main CPLD register
    "cpld:--32.-1",
    "cpldA:-0x12.16",    # outside the 16-bit CPLD A register
    "gpio:-1.2",
])
@pytest.mark.parametrize("opt,mode", [("-r", 1), ("-q", 2)])
def test_reset_spec_errors(bare_board, value, opt, mode):
    b = bare_board
    b.load_db(["npu0.cpld.location=i3c:24", "npu0.cpldA.location=mdio45:0:0x1c",
               "npu0.phy0.label=xe0", "npu0.phy0.3610reset=cpld:-32.4",
               "npu0.phy1.label=xe1", f"npu0.phy1.3610reset={value}",
               "npu0.phy2.label=xe2", "npu0.phy2.3610reset=cpld:-32.5"])
    b.ctl("cpld", "main", 0x20, 0)
    p = b.burn(opt)
    assert p.returncode == 1 and p.stdout == ""
    err = p.stderr.splitlines()
    assert err[0] == f"error parsing npu0.phy1.3610reset={value}"
    assert err[1].startswith(f"{b.prog}: Error with probe_remove_reset({mode}) (")
    assert len(err) == 2
    assert b.cpld("main", 0x20) == 0x10   # phy0 written, the release stopped before phy2


def test_reset_release_failures(bare_board):
    b = bare_board
    p = b.burn("-r")   # no database
    assert p.returncode == 1
    assert p.stderr.startswith("Error opening platform data ")
    assert f"{b.prog}: Error with probe_remove_reset(1) (" in p.stderr

    b.load_db(["npu0.cpld.location=i3c:24", "npu0.cpldA.location=mdio45:0:0x1c",
               "npu0.phy0.label=xe0", "npu0.phy0.3610reset=cpldA:-0x12.3",
               "npu0.phy1.label=xe1", "npu0.phy1.3610reset=cpld:-32.4"])
    b.ctl("cpld", "main", 0x20, 0)
    b.ctl("fail", "mdio-0", "0x1c", 1, "EIO")   # CPLD A's register read
    p = b.burn("-r")
    assert p.returncode == 1
    assert p.stderr.startswith(f"{b.prog}: Error with probe_remove_reset(1) (")
    assert b.cpld("main", 0x20) == 0   # stopped at the first failing access
