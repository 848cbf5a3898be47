"""The PCI protocol's CSR and memory paths, driven call by call through npu-remote-probe."""
from npuboard import cn83xx

DIRECT = 0x874000000000 + 0x80000000  # first CSR of the direct window: BAR0 offset 0
BAR0_SIZE = 0x800000
INDEX_P2 = 0x87E0C0000100 + 2 * 0x1000000


def probe(board, *args):
    r = board.tool("npu-remote-probe", *args)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout.splitlines()


def test_memory_moves_in_pieces_that_stay_inside_one_window_page(board):
    cn83xx(board)
    data = bytes(range(0x10, 0x20)).hex()
    assert probe(board, "w", "0x13ffff8", data, "r", "0x13ffff8", "16") == [data]
    index = [l.split()[4] for l in board.trace("csr")
             if l.split()[2] == "write" and l.split()[3] == f"0x{INDEX_P2:012x}"]
    # write: pages 4 and 5, then the read: the same two pages again
    assert index == ["0x0000000000000041", "0x0000000000000051"] * 2


def test_csr_addresses_choose_direct_or_window_access(board):
    cn83xx(board)
    board.model(f"csr 0x{DIRECT - 8:x} 0x1122334455667788")
    out = probe(board,
                "C", hex(DIRECT + 0x100), "0xabc",
                "c", hex(DIRECT + 0x100),
                "c", hex(DIRECT - 8),                   # just below: window registers
                "c", hex(DIRECT + BAR0_SIZE - 4),       # would run past BAR0: window
                "c32", hex(DIRECT + BAR0_SIZE - 4),     # fits: direct
                "c32", hex(DIRECT - 4))                 # upper half through the window
    assert out == ["0x0000000000000abc", "0x1122334455667788", "0x0000000000000000",
                   "0x00000000", "0x11223344"]
    bar0 = [" ".join(l.split()[1:5]) for l in board.trace() if l.split()[1] == "bar0"]
    assert bar0 == ["bar0 write 0x100 8", "bar0 read 0x100 8", f"bar0 read 0x{BAR0_SIZE - 4:x} 4"]
    reads = [l.split()[3] for l in board.trace("csr") if l.split()[2] == "read"]
    assert f"0x{DIRECT - 8:012x}" in reads
    assert f"0x{DIRECT + BAR0_SIZE - 4:012x}" in reads
