"""Fixtures for the simulator's own end-to-end tests: a fresh board per test."""
import pytest

from simboard import SOURCE_DIR, Board


@pytest.fixture
def make_board(tmp_path):
    """make_board(yaml_text=None): a fresh board from the text, or the default board."""
    def make(yaml_text=None, name="board", base=None):
        b = Board((base or tmp_path) / name)
        if yaml_text is None:
            return b.init(SOURCE_DIR / "sim/boards/default.yaml")
        return b.init(text=yaml_text)
    return make
