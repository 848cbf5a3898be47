"""Fixtures of npu-remote-reset's tests: the board (tests need root for the foreign-owner lock
file) and the fake debug probe."""
import os

import pytest

from npuboard import AVAIL, FakeProbe, NpuBoard


@pytest.fixture
def board(tmp_path):
    if os.geteuid() != 0:
        pytest.skip("the lock-file cases plant files of other users (root)")
    return NpuBoard(tmp_path / "board")


@pytest.fixture
def probe(board, source_dir, tmp_path):
    """probe(**config): the fake probe, six cores available and none in reset by default."""
    started = []

    def make(**config):
        config.setdefault("memory", {})
        config["memory"].setdefault(hex(AVAIL), "0x3f")
        started.append(FakeProbe(source_dir, tmp_path, config))
        return started[-1]
    yield make
    for p in started:
        p.stop()
