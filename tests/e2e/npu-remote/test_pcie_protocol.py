"""The PCIE protocol on simulated 11ab:7080 endpoints: BAR4 as the register window from
0xF0000000, BAR2 as the memory window from 0x3F000000, the reset bit, device choice, and the
window edges (checks that cannot wrap)."""
import re

import pytest

VENDOR = 0x11AB
REG_BASE = 0xF0000000
MEM_BASE = 0x3F000000
BAR2_SIZE = 0x10000  # 64 KB
BAR4_SIZE = 0x800000
RESET = 0xF06F0084
PCIE = {"ZIRU_REMOTE_PROTOCOL": "PCIE"}
DEBUG = dict(PCIE, ZIRU_REMOTE_DEBUG="1")


def endpoint(board, index=0, reset=0x7, mem=b""):
    base = 0x30000000000 + index * 0x100000000
    board.add_device(f"0000:0{index + 2}:00.0", 0x7080, vendor=VENDOR, npu=False,
                     bar2=(base, BAR2_SIZE), bar4=(base + 0x10000000, BAR4_SIZE))
    board.mem[f"0x{base + 0x10000000:x}"]["data"] = {
        f"0x{RESET - REG_BASE:x}": reset.to_bytes(4, "little").hex()}
    if mem:
        board.mem[f"0x{base:x}"]["data"] = {"0x0": mem.hex()}


def plain(line):
    return re.sub(r"\x1b\[[0-9;]*m", "", line)


def results(out):
    """The probe's own lines among the layer's messages."""
    return [line for line in map(plain, out) if re.fullmatch(r"[0-9a-f]+", line)]


def messages(out, start):
    return [plain(line).split(": ", 1)[-1] for line in out if start in line]


def probe(board, *args, env=PCIE):
    r = board.tool("npu-remote-probe", *args, env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout.splitlines()


def test_reset_clears_bit_0_and_leaves_the_cores_alone(board):
    endpoint(board)
    r = board.reset("--wait", "0", env=DEBUG)
    assert r.returncode == 0, r.stdout
    assert "pcie_get_running_cores is unsupported" in r.stdout
    assert "pcie_stop_cores" not in r.stdout and "pcie_start_cores" not in r.stdout
    assert probe(board, "c32", hex(RESET)) == ["0x00000006"]


@pytest.mark.parametrize("protocol,env,index", [
    ("PCIE", {}, 0),
    ("pcie:1", {}, 1),                         # any case; the second endpoint found
    ("PCIE:1", {"ZIRU_PCI_DEVICE": "0"}, 0),    # the environment wins
])
def test_device_choice(board, protocol, env, index):
    endpoint(board, 0, mem=b"\x02")  # the first byte of memory names the endpoint's bus
    endpoint(board, 1, mem=b"\x03")
    out = probe(board, "r", hex(MEM_BASE), "1",
                env=dict(env, ZIRU_REMOTE_PROTOCOL=protocol, ZIRU_REMOTE_DEBUG="1"))
    found = re.findall(r"Found 0000:(\d\d):00\.0 PCI ID 0x11ab7080", "\n".join(out))
    assert len(found) == index + 1
    assert len(messages(out, "Looking for the next Derided device")) == index
    assert results(out) == [found[-1]]


def test_no_endpoint_fails_the_open(board):
    board.add_device("0000:02:00.0", 0x7081, vendor=VENDOR, npu=False, bar2=(0x30000000000, 0x1000))
    r = board.tool("npu-remote-probe", env=DEBUG)
    assert r.returncode == 255
    assert "PCI ID 0x11ab7081 not recognized" in r.stdout


def test_registers_inside_and_outside_the_window(board):
    endpoint(board)
    last = REG_BASE + BAR4_SIZE - 4
    out = probe(board,
                "C32", hex(RESET), "0x12345678",     # the layer's and the protocol's ^4 cancel
                "c32", hex(RESET),
                "c32", hex(RESET - 4),
                "C", hex(last), "0xaaaabbbbccccdddd",  # 32 bits stored, the low half
                "c", hex(last),
                "c", hex(last + 1),                   # would run one byte past the window
                "c", hex(REG_BASE - 4),
                "c", "0xfffffffffffffffe",            # offset + width would wrap
                "C", hex(REG_BASE + BAR4_SIZE), "1",  # dropped
                "c32", hex(REG_BASE + BAR4_SIZE))
    assert out == ["0x12345678", "0x00000000", "0x00000000ccccdddd", "0xffffffffffffffff",
                   "0xffffffffffffffff", "0xffffffffffffffff", "0xffffffff"]


def test_memory_window_edges(board):
    endpoint(board, mem=bytes(range(1, 17)))
    end = MEM_BASE + BAR2_SIZE
    out = probe(board,
                "r", hex(MEM_BASE + 1), "9",              # unaligned: bytes, then wider
                "w", hex(end - 8), "0102030405060708",
                "r", hex(end - 8), "8",
                "r", hex(end - 7), "8",                   # one byte past: untouched
                "w", hex(end - 4), "ffffffffffff",
                "r", hex(MEM_BASE - 1), "2",
                "r", "0xfffffffffffffff8", "16",          # address + length would wrap
                "r", hex(MEM_BASE), str(BAR2_SIZE + 1),
                env=DEBUG)
    assert results(out) == ["02030405060708090a", "0102030405060708", "ee" * 8, "eeee", "ee" * 16,
                       "ee" * (BAR2_SIZE + 1)]
    assert messages(out, "pcie_") == ["pcie_read_mem Unsupported address range ",
                    "pcie_write_mem Unsupported address range",
                    "pcie_read_mem Unsupported address range ",
                    "pcie_read_mem Unsupported address range ",
                    "pcie_read_mem max supported length is 64KB"]
    assert probe(board, "r", hex(end - 4), "4") == ["05060708"]
