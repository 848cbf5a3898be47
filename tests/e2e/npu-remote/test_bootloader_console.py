"""The bootloader command buffer and the boot consoles, reached through the GDB protocol's
memory calls on the fake debug probe (its bootloader takes commands; the consoles are
memory laid out by the test, and the probe's log shows what the host wrote)."""
import struct

import pytest

from npuboard import messages, plain, run_on_probe as run

MIDR = 0x87A008000D00
LMC_RESET_CTL = 0x87E088000180
BOOTCMD = 0x3FFF000  # the layer's default for this model
NEXUS = 0x7F000000
CON2, CON3 = 0x7F001000, 0x7F002000
IN_RING, OUT_RING = 0x7F003000, 0x7F004000


def npu(memory_ok=True, **more):
    """Probe settings of an NPU whose model resolves LMC_RESET_CTL."""
    return dict(more, memory={hex(MIDR): "0x430f0b20",
                              hex(LMC_RESET_CTL): "0x1" if memory_ok else "0x0"})


def console(in_rd=10, in_wr=4, out_rd=14, out_wr=3, owner=0, in_size=64, out_size=16):
    rec = bytearray(80)
    rec[0:8] = b"CONSOLE!"
    struct.pack_into("<IIQIIQIIII", rec, 32, in_size, out_size, IN_RING, in_rd, in_wr,
                     OUT_RING, owner, out_rd, out_wr, 0)
    return rec.hex()


def consoles(con2=None, con3=None, count=4, in_use=0b1100):
    nexus = bytearray(128 + 8 * 4)
    nexus[0:8] = b"CONDSCR!"
    nexus[8], nexus[9], nexus[11] = 1, 2, count
    struct.pack_into("<I", nexus, 16, in_use)
    struct.pack_into("<QQ", nexus, 128 + 16, CON2, CON3)
    return {hex(NEXUS): nexus.hex(), hex(CON2): con2 or console(),
            hex(CON3): con3 or console(), hex(OUT_RING): b"ABCDEFGHIJKLMNOP".hex()}


def statuses(out):
    return [l for l in map(plain, out.splitlines()) if l in ("0", "-1")]


def writes(p, address):
    """The data of the host's M packets to address."""
    prefix = f"0> M{address:x},"
    return [l.split(":")[1] for l in p.packets() if l.startswith(prefix)]


@pytest.mark.parametrize("length,result", [(4079, "0"), (4080, "-1")])
def test_command_length_limit(board, probe, length, result):
    p = probe(**npu(bootloader={"address": hex(BOOTCMD)}))
    text = "x" * length
    r = run(board, p, "boot", text, "boot", "printenv")
    assert statuses(r.stdout) == [result, "0"]
    boot = [l for l in p.log() if l.startswith("boot> ")]
    if result == "0":
        assert boot == [f"boot> {text}", "boot> printenv"]
        assert writes(p, BOOTCMD + 12) == [struct.pack("<I", length).hex(), "08000000"]
    else:
        assert "Command string too long, max length is: 4079" in messages(r.stdout)
        assert boot == ["boot> printenv"]
        assert writes(p, BOOTCMD + 16) == [b"printenv".hex()]


@pytest.mark.parametrize("config,message", [
    (npu(bootloader={"address": hex(BOOTCMD), "accept": 0}), "Bootloader did not accept command."),
    (npu(), "Timed out waiting for bootloader command prompt."),
    (npu(memory_ok=False, bootloader={"address": hex(BOOTCMD)}),
     "Timed out waiting for bootloader command prompt."),
])
def test_bootloader_that_does_not_take_the_command(board, probe, config, message):
    p = probe(**config)
    r = run(board, p, "boot", "reset", debug="0")
    assert statuses(r.stdout) == ["-1"]
    assert message in messages(r.stdout)


def test_console_read_and_write_wrap_around(board, probe):
    p = probe(**npu(bytes=consoles()))
    r = run(board, p, "con", "-1", "avail", "0", "read", "10", "write", "00112233445566778899",
            "close", "0", debug="0")
    out = [l for l in r.stdout.splitlines() if l]
    assert out == ["2", "0x5", b"OPABC".hex(), "5"]
    assert writes(p, CON2 + 68) == ["03000000"]                     # r = 3 after the wrap
    assert writes(p, IN_RING + 4) == ["0011223344"]                 # 5 free: r = 10, w = 4
    assert writes(p, CON2 + 52) == ["09000000"]
    owner = writes(p, CON2 + 64)
    assert len(owner) == 2 and owner[0] != "00000000" and owner[1] == "00000000"


def test_console_claimed_by_another_process(board, probe):
    p = probe(**npu(bytes=consoles(con3=console(owner=1234))))
    r = run(board, p, "con", "3", debug="0")
    assert r.stdout.rstrip().endswith("-1")
    msgs = messages(r.stdout)
    assert any(m.startswith("Console at 0x7f002000 already connected, connected PID: 1234")
               for m in msgs)
    assert any(m.startswith("Could not connect to console 3") for m in msgs)
    assert writes(p, CON3 + 64) == []


def test_console_outside_the_nexus(board, probe):
    p = probe(**npu(bytes=consoles()))
    r = run(board, p, "con", "5", debug="0")
    assert r.stdout.rstrip().endswith("-1")
    assert "Console 5 out of range of 0..3" in messages(r.stdout)


def test_console_indices_out_of_range_read_nothing(board, probe):
    p = probe(**npu(bytes=consoles(con2=console(out_rd=20, out_wr=3))))
    r = run(board, p, "con", "2", "avail", "0", "read", "10", debug="0")
    assert [l for l in r.stdout.splitlines()] == ["2", "0xffffffff", ""]
    assert writes(p, CON2 + 68) == []
