"""The sectioned-image generator, checked against the header layout by an independent reader."""
import struct
import subprocess

import pytest


def run(bin_dir, tmp_path, *args):
    out = tmp_path / "img.bin"
    subprocess.run([str(bin_dir / "mkphyimg"), "-o", str(out), *args], check=True)
    return out.read_bytes()


def ones(data):
    return ~sum(data) & 0xFFFF


def chain(img):
    """Headers as (offset, size, load, dsum, flags, skip, next, hsum_ok, dsum_ok)."""
    out, off = [], 0
    while True:
        size, load, dsum, flags, skip, nxt, hsum = struct.unpack_from("<IIHBBIH", img, off)
        data = img[off + 32 : off + 32 + size]
        out.append((off, size, load, dsum, flags, skip, nxt,
                    hsum == ones(img[off : off + 16]), dsum == ones(data)))
        if nxt in (0, 0xFFFFFFFF) or len(out) == 8:
            return out
        off = nxt


def test_loader_placeholder(bin_dir, tmp_path):
    img = run(bin_dir, tmp_path, "--loader")
    assert len(img) == 11080
    (h,) = chain(img)
    assert h[1:7] == (11048, 0x00100000, h[3], 0, 0, 0)
    assert h[7] and h[8]
    assert img[32:40] == b"QSIMLDR\0"
    assert img[16 + 2 : 32] == bytes(14)  # reserved bytes stay zero


def test_sections_from_arguments(bin_dir, tmp_path):
    img = run(bin_dir, tmp_path, "-s", "STG:63:0x1000:0:2", "-s", "APP:300:0x2000:0x40:0:1.2.3.4")
    first, second = chain(img)
    assert first[1:3] == (63, 0x1000) and first[5] == 2
    assert first[6] == 32 + 64  # odd data padded to the next even offset
    assert img[32 + 63] == 0
    assert second[1:3] == (300, 0x2000) and second[4] == 0x40 and second[6] == 0
    assert all(h[7] and h[8] for h in (first, second))
    assert img[second[0] + 32 + 256 : second[0] + 32 + 260] == bytes([1, 2, 3, 4])
    assert len(img) % 2 == 0


@pytest.mark.parametrize("breaker, index, field, expect", [
    (["--bad-header", "1"], 1, 7, False),
    (["--bad-data", "0"], 0, 8, False),
    (["--bad-data", "0"], 0, 7, True),  # header checksum kept valid
    (["--next", "0=0xFFFFFFFF"], 0, 6, 0xFFFFFFFF),
])
def test_breakers(bin_dir, tmp_path, breaker, index, field, expect):
    img = run(bin_dir, tmp_path, "-s", "RAW:64", "-s", "RAW:64", *breaker)
    assert chain(img)[index][field] == expect


def test_truncate_and_bad_arguments(bin_dir, tmp_path):
    assert len(run(bin_dir, tmp_path, "-s", "RAW:64", "--truncate", "95")) == 95
    bad = subprocess.run([str(bin_dir / "mkphyimg"), "-o", str(tmp_path / "x"), "-s", "NOPE:4"],
                         capture_output=True)
    assert bad.returncode == 2
