"""nvram command line on the host, against the 64-bit test build whose device-mapper calls go to
a stand-in: a created mapping is a plain file under the test device folder, and every call is
logged to dm.log there. The real dm-crypt mapping is exercised in the kernel test VM."""
import fcntl
import hashlib
import os
import shutil
import subprocess
import time

import pytest

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="the settings file must be owned by root")

MISSING = "nvram init failed due to migrated_vomex missing\n"
WARNING = "Warning: nvram init may fail due to migrated_vomex missing\n"
USAGE = "usage:\n  nvram get <key>\n  nvram set <key> <value>\n  nvram del <key>\n"
SMALL = 8192  # one copy, when placed by NVRAM_SIZE

DERIVE_WORD = 0x5EED1234
DERIVE_TABLE = bytes((7 * i + 3) & 0xFF for i in range(32))


def settings_text():
    def hexs(n, seed):
        return bytes((seed + 13 * i) & 0xFF for i in range(n)).hex()
    return (f"derive_word = {DERIVE_WORD:#x}\nderive_table = {DERIVE_TABLE.hex()}\n"
            f"builtin_key_a = {hexs(64, 1)}\nbuiltin_key_b = {hexs(64, 77)}\n"
            f"scramble_pairs = {hexs(508, 5)}\n")


def expected_key(word, table, text=b"nvram"):
    a = hashlib.sha1(text).digest()
    b = hashlib.sha1(word.to_bytes(4, "little")).digest()
    key = bytearray(a[i % 20] ^ b[i % 20] ^ table[i] for i in range(32))
    for i, byte in enumerate(word.to_bytes(4, "little")):
        key[8 * i] ^= byte
    return key.hex()


class Env:
    def __init__(self, build_dir):
        self.root = build_dir / "nvram-test"
        self.dev = self.root / "dev"
        self.node = self.dev / "mapper" / "nvram"
        self.prog = build_dir / "tests" / "nvram-fakedm"
        self.settings = self.root / "nvram.conf"
        shutil.rmtree(self.root, ignore_errors=True)
        self.dev.mkdir(parents=True)
        fd = os.open(self.settings, os.O_WRONLY | os.O_CREAT, 0o600)
        os.write(fd, settings_text().encode())
        os.close(fd)
        self.vars = {}

    def backing(self, size, name="zd.img"):
        path = self.root / name
        with open(path, "wb") as f:
            f.truncate(size)
        return str(path)

    def small_store(self):
        """A store placed by NVRAM_SIZE with migrated_vomex unset."""
        self.vars = {"NVRAM_SIZE": str(SMALL), "zd": self.backing(2 * SMALL)}

    def vomex_store(self):
        self.vars = {"migrated_vomex": "1", "zd": self.backing(0x732000 + 2 * 0x4B000)}

    def run(self, *args, **extra):
        env = {k: v for k, v in os.environ.items()
               if k not in ("migrated_vomex", "NVRAM_SIZE", "NVRAM_OFFSET", "zd")}
        env.update(self.vars)
        for k, v in extra.items():
            if v is None:
                env.pop(k, None)
            else:
                env[k] = v
        return subprocess.run([str(self.prog), *args], env=env, capture_output=True, text=True,
                              timeout=30)

    def creates(self):
        log = self.dev / "dm.log"
        return [l for l in log.read_text().splitlines() if l.startswith("create")] \
            if log.exists() else []


@pytest.fixture
def nv(build_dir):
    return Env(build_dir)


@pytest.mark.parametrize("args", [[], ["get"], ["qprint"], ["set"], ["qclear"]])
def test_usage_before_opening(nv, args):
    nv.vomex_store()
    r = nv.run(*args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", USAGE)
    assert not nv.node.exists()


@pytest.mark.parametrize("args", [["set", "k"], ["frob", "x"]])
def test_usage_after_opening(nv, args):
    nv.vomex_store()
    r = nv.run(*args)
    assert (r.returncode, r.stdout, r.stderr) == (1, "", USAGE)
    assert nv.node.exists()


def test_commands_outputs_and_exit_statuses(nv):
    nv.vomex_store()
    assert nv.run("clear").returncode == 0
    r = nv.run("set", "k", "v")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    r = nv.run("get", "k")
    assert (r.returncode, r.stdout, r.stderr) == (0, "v\n", "")
    r = nv.run("print")
    lines = r.stdout.splitlines()
    assert lines[0] == "printing nvram" and lines[1].startswith("checksum = ")
    assert lines[2:] == ["n_keys = 1", "filled_space = 26", "key=k len=2 value='v'"]
    r = nv.run("get", "missing")
    assert (r.returncode, r.stdout, r.stderr) == (244, "", "nvram_get failed with -12\n")
    r = nv.run("set", "#x", "v")
    assert (r.returncode, r.stderr) == (232, "nvram_set failed with -24\n")
    r = nv.run("get", "#x")
    assert (r.returncode, r.stderr) == (240, "nvram_get failed with -16\n")
    r = nv.run("del", "k")
    assert (r.returncode, r.stdout, r.stderr) == (0, "k deleted\n", "")
    r = nv.run("del", "k")
    assert (r.returncode, r.stdout, r.stderr) == (224, "", "nvram_del failed with -32\n")


def test_quiet_mode_hides_only_the_tools_own_lines(nv):
    nv.vomex_store()
    assert nv.run("qset", "k", "v").returncode == 0
    r = nv.run("qget", "k")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    r = nv.run("qget", "missing")
    assert (r.returncode, r.stdout, r.stderr) == (244, "", "")
    r = nv.run("qdel", "missing")
    assert (r.returncode, r.stdout, r.stderr) == (224, "", "")
    r = nv.run("qprint", "ignored")
    assert "key=k len=2 value='v'" in r.stdout
    r = nv.run("qget", "k", migrated_vomex=None, NVRAM_SIZE=str(0x4B000))
    assert r.stderr == MISSING + WARNING + MISSING


def test_missing_variable_lines_frame_every_run(nv):
    nv.small_store()
    r = nv.run("set", "k", "v")
    assert (r.returncode, r.stderr) == (0, MISSING + WARNING + MISSING + MISSING)
    r = nv.run("get", "k")
    assert (r.returncode, r.stdout, r.stderr) == (0, "v\n", MISSING + WARNING + MISSING)


@pytest.mark.parametrize("vomex,sectors,start", [
    ("1", 1200, 0x732000 // 512),
    ("0", 6000, 0x1000000 // 512),
    ("2", 6000, 0x1000000 // 512),
    ("", 6000, 0x1000000 // 512),
    (None, 2 * SMALL // 512, 4096 // 512),
])
def test_placement_and_table(nv, vomex, sectors, start):
    zd = nv.backing(0x1000000 + 2 * 0x177000)
    r = nv.run("clear", migrated_vomex=vomex, zd=zd, NVRAM_SIZE=str(SMALL), NVRAM_OFFSET="4096")
    assert r.returncode == 0, r.stderr
    key = expected_key(DERIVE_WORD, DERIVE_TABLE)
    assert nv.creates() == [
        f"create nvram 0 {sectors} crypt aes-cbc-essiv:sha256 {key} 0 {zd} {start} secure"]
    assert nv.node.stat().st_size == sectors * 512
    assert key not in r.stdout + r.stderr


def test_zt_device_forces_offset_zero(nv):
    zt = nv.backing(2 * 0x4B000, name="dev/ZTnvram")
    r = nv.run("clear", migrated_vomex="1", zd="/nonexistent")
    assert r.returncode == 0, r.stderr
    assert nv.creates()[0].endswith(f" 0 {zt} 0 secure")


def test_backing_device_boundary(nv):
    r = nv.run("clear", NVRAM_SIZE=str(SMALL), NVRAM_OFFSET="512", zd=nv.backing(2 * SMALL + 511))
    assert (r.returncode, r.stderr) == (252, MISSING + WARNING + MISSING + "nvram_init failed with -4\n" + MISSING)
    r = nv.run("clear", NVRAM_SIZE=str(SMALL), NVRAM_OFFSET="512", zd=nv.backing(2 * SMALL + 512))
    assert r.returncode == 0


@pytest.mark.parametrize("size,offset", [
    ("1000", "0"),                # a copy that is not whole pages misplaces the backup
    ("12288x", "100"),            # an offset off a sector boundary
    ("-4096", "0"),
    ("99999999999", "0"),         # beyond 32 bits
    (str(SMALL), "4294967296"),
])
def test_unsound_sizes_and_offsets_are_refused(nv, size, offset):
    r = nv.run("clear", NVRAM_SIZE=size, NVRAM_OFFSET=offset, zd=nv.backing(1 << 20))
    assert r.returncode == 252 and "nvram_init failed with -4\n" in r.stderr
    assert nv.creates() == []


def test_numbers_do_not_matter_where_they_do_not_apply(nv):
    r = nv.run("clear", migrated_vomex="1", NVRAM_SIZE="1000", NVRAM_OFFSET="-1",
               zd=nv.backing(0x732000 + 2 * 0x4B000))
    assert r.returncode == 0, r.stderr
    nv.backing(2 * SMALL, name="dev/ZTnvram")
    nv.node.unlink()
    r = nv.run("clear", NVRAM_SIZE=str(SMALL), NVRAM_OFFSET="99999999999")
    assert r.returncode == 0, r.stderr


def test_no_size_gives_an_empty_mapping_that_fails(nv):
    r = nv.run("print", zd=nv.backing(1 << 20))
    assert (r.returncode, r.stderr) == (247, MISSING + WARNING + MISSING + "nvram_init failed with -9\n" + MISSING)


def test_backing_device_not_found(nv):
    r = nv.run("get", "k", migrated_vomex="1")
    assert (r.returncode, r.stderr) == (255, "nvram_init failed with -1\n")
    r = nv.run("get", "k", migrated_vomex="1", zd="/nonexistent/zd")
    assert (r.returncode, r.stderr) == (254, "nvram_init failed with -2\n")


def test_existing_mapping_is_reused_without_key_material(nv):
    nv.vomex_store()
    assert nv.run("set", "k", "v").returncode == 0
    nv.settings.unlink()
    r = nv.run("get", "k")
    assert (r.returncode, r.stdout) == (0, "v\n")
    assert len(nv.creates()) == 1


def test_mapping_smaller_than_the_store_is_refused(nv):
    nv.small_store()
    assert nv.run("set", "k", "v").returncode == 0
    r = nv.run("get", "k", NVRAM_SIZE=str(2 * SMALL), zd=nv.backing(4 * SMALL))
    assert r.returncode == 250 and "nvram_init failed with -6\n" in r.stderr


@pytest.mark.parametrize("damage", ["missing", "mode"])
def test_unusable_settings_refuse_to_create(nv, damage):
    if damage == "missing":
        nv.settings.unlink()
        why = "No such file or directory"
    else:
        os.chmod(nv.settings, 0o640)
        why = "open to group or others"
    nv.vomex_store()
    r = nv.run("print")
    assert r.returncode == 247
    assert r.stderr == f"nvram: settings file {nv.settings}: {why}\nnvram_init failed with -9\n"
    assert not nv.node.exists()


def test_failed_create(nv):
    nv.vomex_store()
    (nv.dev / "dm.fail").touch()
    r = nv.run("print")
    assert (r.returncode, r.stderr) == (247, "nvram_init failed with -9\n")


def test_devremove_always_succeeds(nv):
    nv.vomex_store()
    r = nv.run("devremove")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    assert nv.run("set", "k", "v").returncode == 0
    r = nv.run("qdevremove", "x")
    assert r.returncode == 0 and not nv.node.exists()


def test_unwritten_store_fails_until_cleared(nv):
    nv.vomex_store()
    assert nv.run("print").returncode == 0
    with open(nv.node, "r+b") as f:
        f.write(os.urandom(2 * 0x4B000))
    assert nv.run("get", "k").returncode == 249
    assert nv.run("set", "k", "v").returncode == 249
    assert nv.run("clear").returncode == 0
    r = nv.run("print")
    lines = r.stdout.splitlines()
    assert lines[1] != "checksum = " + "0" * 32
    assert lines[2:] == ["n_keys = 0", "filled_space = 0"]
    assert nv.run("set", "k", "v").returncode == 0


def test_empty_store_print(nv):
    nv.vomex_store()
    r = nv.run("print")
    assert r.stdout == "printing nvram\nchecksum = " + "0" * 32 + "\nn_keys = 0\nfilled_space = 0\n"


def test_damaged_copies(nv):
    nv.vomex_store()
    nv.run("set", "a", "1")
    nv.run("set", "b", "2")
    with open(nv.node, "r+b") as f:
        f.seek(48 + 24)
        f.write(b"X")
    r = nv.run("get", "b")
    assert (r.returncode, r.stderr) == (244, "nvram_get failed with -12\n")
    assert nv.run("get", "a").stdout == "1\n"
    with open(nv.node, "r+b") as f:
        for base in (0, 0x4B000):
            f.seek(base + 48 + 24)
            f.write(b"Y")
    r = nv.run("get", "a")
    assert (r.returncode, r.stderr) == (
        248, "load_bkup_nvram: CRITICAL: nvram corrupted\nnvram_init failed with -8\n")


def test_second_process_waits_for_the_lock(nv):
    nv.vomex_store()
    assert nv.run("print").returncode == 0
    env = {**os.environ, **nv.vars}
    with open(nv.node, "r+b") as holder:
        fcntl.lockf(holder, fcntl.LOCK_EX, 0x4B000, 0)
        p = subprocess.Popen([str(nv.prog), "set", "k", "v"], env=env,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        assert p.poll() is None, "set ran while the lock was held"
        fcntl.lockf(holder, fcntl.LOCK_UN, 0x4B000, 0)
        assert p.wait(timeout=30) == 0
    assert nv.run("get", "k").stdout == "v\n"


WRITES_FAIL = "msync-primary msync-backup fdatasync"
FAILED = {op: f"{op} failed with -45\n" for op in ("nvram_set", "nvram_del", "nvram_clear")}


# A write-back the device refuses, or one it reports done although the copy read back from the
# device differs ("lost-"), fails the command (-45, status 211) and prints no success line.
# When the backup cannot be written the change is not made. Columns: arguments, write-back calls
# that fail, status, stdout, stderr, value of k afterwards (None: not checked).
@pytest.mark.parametrize("args,fails,status,out,err,after", [
    (["set", "k", "new"], "msync-backup", 211, "", FAILED["nvram_set"], "old"),
    (["set", "k", "new"], "fdatasync", 211, "", FAILED["nvram_set"], "old"),
    (["set", "k", "new"], "msync-primary", 211, "", FAILED["nvram_set"], None),
    (["set", "k", "new"], "lost-backup", 211, "", FAILED["nvram_set"], "old"),
    (["set", "k", "new"], "lost-primary", 211, "", FAILED["nvram_set"], None),
    (["qset", "k", "new"], "msync-primary", 211, "", "", None),
    (["del", "k"], "msync-backup", 211, "", FAILED["nvram_del"], "old"),
    (["del", "k"], "msync-primary", 211, "", FAILED["nvram_del"], None),
    (["clear"], "msync-backup", 211, "", FAILED["nvram_clear"], None),
    (["clear"], "msync-primary", 211, "", FAILED["nvram_clear"], None),
    (["clear"], "lost-backup", 211, "", FAILED["nvram_clear"], None),
    (["del", "k"], "lost-primary", 211, "", FAILED["nvram_del"], None),
    (["get", "k"], WRITES_FAIL, 0, "old\n", "", "old"),
])
def test_failed_write_back_is_reported(nv, args, fails, status, out, err, after):
    nv.vomex_store()
    assert nv.run("set", "k", "old").returncode == 0
    r = nv.run(*args, NVRAM_FAKE_WRITEFAIL=fails)
    assert (r.returncode, r.stdout, r.stderr) == (status, out, err)
    if after is not None:
        assert nv.run("get", "k").stdout == after + "\n"
