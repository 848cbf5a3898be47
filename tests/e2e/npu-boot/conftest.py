"""Boards for the NPU boot-flash and console tools: the USB-to-SPI bridge with its flash, and
the NPU console, built from a dict per test and run through `boardsim`."""
import pytest

from bootboard import BootBoard


@pytest.fixture
def make_board(tmp_path):
    """make_board(spec): a fresh board from a dict of board-file sections."""
    count = [0]

    def make(spec):
        count[0] += 1
        return BootBoard(tmp_path / f"board{count[0]}").init(data=spec)
    return make
