"""qel-flock in shell scripts, against util-linux flock holding the same file: the blocking
lock waits for the other holder, -n reports a held lock with status 3, -u releases the
script's lock, and the usage errors."""
import shutil
import subprocess
import time

import pytest

from simboard import SANITIZED


@pytest.fixture
def sh(bin_dir, tmp_path):
    if not shutil.which("flock"):
        pytest.skip("needs util-linux flock")

    def run(script, timeout=30):
        return subprocess.run(["sh", "-c", f"PATH={bin_dir}:$PATH; cd {tmp_path}\n{script}"],
                              capture_output=True, text=True, timeout=timeout)
    return run


def test_blocking_lock_waits_for_the_other_holder(sh):
    start = time.monotonic()
    p = sh("""
        flock f sleep 1 & sleep 0.2
        exec 9>f
        qel-flock 9; echo "locked $?"
        flock -n f true; echo "other $?"
        wait
    """)
    assert p.stdout.split("\n")[:2] == ["locked 0", "other 1"]
    assert time.monotonic() - start >= 1.0


@pytest.mark.parametrize("args", [["-n"], ["--nonblock"]])
def test_nonblocking_lock_held_elsewhere_gives_3(sh, args):
    p = sh(f"""
        flock f sleep 3 & sleep 0.2
        exec 9>f
        qel-flock {" ".join(args)} 9; echo "status $?"
        kill $!
    """)
    assert p.stdout == "status 3\n"


@pytest.mark.parametrize("unlock", ["-u", "-u -n", "--unlock"])
def test_unlock_releases_the_scripts_lock(sh, unlock):
    p = sh(f"""
        exec 9>f
        qel-flock -n 0x9; echo "lock $?"
        flock -n f true; echo "while held $?"
        qel-flock {unlock} 9; echo "unlock $?"
        flock -n f true; echo "after $?"
    """)
    assert p.stdout == "lock 0\nwhile held 1\nunlock 0\nafter 0\n"


def test_descriptor_zero_is_standard_input(sh):
    p = sh("""
        : > f
        { qel-flock 0; echo "lock $?"; flock -n f true; echo "other $?"; } < f
    """)
    assert p.stdout == "lock 0\nother 1\n"


@pytest.mark.parametrize("args,err", [
    (["7"], ""),  # not open: EBADF
    (["--", "-5"], "qel-flock: file descriptor must be greater than 0\n"),
    ([], "qel-flock: You must specify a file descriptor number.\n"),
    (["3", "4"], "qel-flock: You must specify a file descriptor number.\n"),
])
def test_failures_give_1(bin_dir, args, err):
    p = subprocess.run([str(bin_dir / "qel-flock"), *args], capture_output=True, text=True)
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr == err.replace("qel-flock", str(bin_dir / "qel-flock"))


def test_help_is_a_usage_error(bin_dir):
    p = subprocess.run([str(bin_dir / "qel-flock"), "-h"], capture_output=True, text=True)
    assert p.returncode == 1
    assert p.stdout.splitlines()[1:] == [
        "manipulate file locks from a file descriptor like the",
        "standard utility flock. The default is to use a blocking lock.", "", "Options:",
        "  -n --noblock  Use a non blocking lock", "  -u --unlock   Unlock rather than lock",
        "  -h            Display this help information."]
    if not SANITIZED:  # the sanitizer runtimes bring the C++ runtime
        ldd = subprocess.run(["ldd", str(bin_dir / "qel-flock")], capture_output=True, text=True)
        assert "qelbsp" not in ldd.stdout and "libstdc++" not in ldd.stdout
