"""Fixtures of the board tools' tests: a fresh simulated board per test."""
import itertools

import pytest

from toolboard import new_board


@pytest.fixture
def make_board(tmp_path):
    """make_board(yaml_text, keys): a fresh board from the text, its database from keys."""
    count = itertools.count()
    return lambda yaml_text, keys: new_board(tmp_path, f"board{next(count)}",
                                             yaml_text, keys)


@pytest.fixture
def board(make_board):
    """board(yaml_text): a fresh board from the text, without a database until the test builds
    one (Board.database)."""
    return lambda yaml_text: make_board(yaml_text, None)
