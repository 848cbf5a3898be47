"""Fixtures of the firmware updater tests."""
import pathlib
import shutil
import tempfile

import pytest

from fwboard import FwBoard
from simboard import BUILD_DIR


@pytest.fixture
def board():
    base = BUILD_DIR / "e2e-work" / "fwupdate"
    base.mkdir(parents=True, exist_ok=True)
    root = pathlib.Path(tempfile.mkdtemp(dir=base))
    yield FwBoard(root)
    shutil.rmtree(root, ignore_errors=True)
