"""Fixtures of the firmware updater tests."""
import pathlib
import shutil
import tempfile

import pytest

from fwboard import Board


@pytest.fixture
def board(build_dir, source_dir, bin_dir):
    base = build_dir / "e2e-work" / "fwupdate"
    base.mkdir(parents=True, exist_ok=True)
    root = pathlib.Path(tempfile.mkdtemp(dir=base))
    yield Board(root, source_dir, bin_dir)
    shutil.rmtree(root, ignore_errors=True)
