"""Fixtures of the LED daemon's tests (see leddboard.py)."""
import os
import shutil

import pytest

from leddboard import Ledd


@pytest.fixture
def ledd(tmp_path):
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("nsenter"):
        pytest.skip("needs root, unshare and nsenter for a network namespace of its own")
    if not os.path.exists("/dev/net/tun"):
        pytest.skip("needs /dev/net/tun for the port interfaces")
    d = Ledd(tmp_path / "board")
    yield d
    d.close()
