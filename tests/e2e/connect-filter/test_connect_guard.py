"""npu-connect-guard on a host whose kernel refuses BPF LSM programs: options, failure messages,
and what the build puts into the program."""
import os
import shutil
import subprocess

import pytest

USAGE = ("Usage: {0} [-d] [-h]\n\n"
         "  -d           Enable debug output.\n"
         "  -h           Display this help information.\n")
NO_BPF_FS = "no bpf filesystem mounted; run: mount -t bpf bpf /sys/fs/bpf\n"


@pytest.fixture(scope="module")
def guard(bin_dir):
    return str(bin_dir / "npu-connect-guard")


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=60, **kw)


@pytest.mark.parametrize("args,status", [
    (["-h"], 0),
    (["--help"], 0),
    (["ignored", "-h"], 0),
    (["-d", "-h"], 0),
    (["-x"], 1),
    (["--bogus"], 1),
    (["--debug", "-q"], 1),
])
def test_options(guard, args, status):
    r = run([guard] + args)
    assert r.returncode == status
    assert r.stdout == USAGE.format(guard)


def can_unshare_mounts():
    if os.geteuid() != 0 or not shutil.which("unshare"):
        return False
    return subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode == 0


needs_root = pytest.mark.skipif(not can_unshare_mounts(),
                                reason="needs root and a private mount namespace")


def in_mount_ns(script, *args):
    """Runs script with sh in a private mount namespace in which no bpf file system is mounted
    until the script mounts one."""
    prologue = ("umount -q -a -t bpf 2>/dev/null || true\n"
                "if grep -q ' bpf ' /proc/mounts; then echo 'bpf still mounted' >&2; exit 99; fi\n")
    return run(["unshare", "-m", "--propagation", "private", "sh", "-c", prologue + script, "sh", *args])


@needs_root
def test_no_bpf_filesystem(guard):
    # Another file system type at the usual place does not count.
    r = in_mount_ns('mount -t tmpfs none /sys/fs/bpf 2>/dev/null; exec "$1"', guard)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", NO_BPF_FS)


@needs_root
@pytest.mark.parametrize("debug", [False, True])
def test_load_refused_by_host(guard, tmp_path, debug):
    """The kernel refuses the LSM program: one message, and libbpf speaks only with -d."""
    script = 'mount -t bpf bpf "$2" && exec "$1" ' + ("-d" if debug else "")
    r = in_mount_ns(script, guard, str(tmp_path))
    if r.returncode == 0:
        pytest.skip("this kernel accepts BPF LSM programs; the VM tests cover that")
    assert r.returncode == 1
    assert r.stdout == ""
    lines = r.stderr.splitlines(keepends=True)
    # Kernels without BPF LSM refuse the load; one built with it but not running it may
    # refuse only the attach.
    failure = next((p for p in ("load failed: ", "attach failed: ") if lines[-1].startswith(p)), None)
    assert failure and len(lines[-1]) > len(failure) + 1
    if debug:
        assert any(l.startswith("libbpf: ") for l in lines[:-1])
        assert any("npu_addr_filter" in l for l in lines[:-1])
    else:
        assert len(lines) == 1


def test_static_and_carries_the_object(guard, build_dir):
    segments = run(["readelf", "-lW", guard]).stdout
    assert "INTERP" not in segments and "DYNAMIC" not in segments
    obj = (build_dir / "connect-filter" / "npu_addr_filter.bpf.o").read_bytes()
    with open(guard, "rb") as f:
        assert obj in f.read()


def test_object_contents(build_dir):
    obj = str(build_dir / "connect-filter" / "npu_addr_filter.bpf.o")
    sections = run(["readelf", "-SW", obj]).stdout
    assert "lsm/socket_connect" in sections
    assert ".BTF.ext" in sections
    for absent in (".maps", ".data", ".bss", ".rodata", ".debug_info"):
        assert absent not in sections
    assert run(["readelf", "-x", "license", obj]).stdout.find("47504c00") > 0  # "GPL\0"
    symbols = run(["readelf", "-sW", obj]).stdout
    assert any(l.split()[-1:] == ["npu_addr_filter"] and "FUNC" in l and "GLOBAL" in l
               for l in symbols.splitlines())


@pytest.mark.skipif(not shutil.which("clang"), reason="needs clang")
def test_program_has_no_built_in_address(source_dir, tmp_path):
    src = source_dir / "connect-filter" / "npu_addr_filter.bpf.c"
    r = run(["clang", "-O2", "-target", "bpfel", "-I", str(src.parent), "-c", str(src),
             "-o", str(tmp_path / "x.o"), "-DBLOCK_A0=1", "-DBLOCK_A1=2", "-DBLOCK_A2=3"])
    assert r.returncode != 0
    assert "BLOCK_A0..BLOCK_A3" in r.stderr
