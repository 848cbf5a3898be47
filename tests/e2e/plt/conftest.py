"""Fixtures of the platform database tools' tests: every run gets a private /tmp.

The tools work on the fixed paths /tmp/tovrak_platform.bin and /tmp/persistent/breakouts, so each
run enters its own mount namespace with a tmpfs on /tmp; the machine's own /tmp is never seen.
"""
import os
import pathlib
import shutil
import subprocess

import pytest

PRIVATE_TMP = pathlib.Path(__file__).resolve().parents[3] / "scripts" / "with-private-tmp"


class PrivateTmp:
    def __init__(self, bin_dir):
        self.env = dict(os.environ)
        self.env["PATH"] = f"{bin_dir}:{self.env.get('PATH', '/usr/bin:/bin')}"
        self.env["LC_ALL"] = "C"

    def run(self, script, setup=""):
        """Runs setup quietly, then script, in one private /tmp; returns the CompletedProcess of
        the script part (its stdout, stderr and exit status only)."""
        full = (
            "set -e\n"
            f"( {setup}\n:\n) >/dev/null 2>&1 || {{ echo 'setup failed' >&2; exit 99; }}\n"
            "set +e\n" + script
        )
        return subprocess.run(
            [str(PRIVATE_TMP), "--", "bash", "-c", full],
            capture_output=True, text=True, env=self.env, timeout=60)


@pytest.fixture
def private_tmp(bin_dir):
    if os.geteuid() != 0 or not shutil.which("unshare"):
        pytest.skip("needs root and unshare for a private /tmp")
    return PrivateTmp(bin_dir)
