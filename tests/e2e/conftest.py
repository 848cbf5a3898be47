"""Shared fixtures for the end-to-end tests: where the built programs are. Boards come from
simboard.Board (see there)."""
import pytest

from simboard import BIN_DIR, BUILD_DIR, SOURCE_DIR


@pytest.fixture(scope="session")
def bin_dir():
    return BIN_DIR


@pytest.fixture(scope="session")
def build_dir():
    return BUILD_DIR


@pytest.fixture(scope="session")
def source_dir():
    return SOURCE_DIR
