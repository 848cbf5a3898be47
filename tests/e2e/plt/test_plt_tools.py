"""qel-plt-build (command line and mockup path), qel-plt-get and qel-breakout: messages, exit
statuses and the files they leave, each run in a private /tmp."""
import pytest

from simboard import SANITIZED

DB = "/tmp/tovrak_platform.bin"
BRK = "/tmp/persistent/breakouts"

BUILD_USAGE = (
    "Usage: qel-plt-build [-m filename] [-d filename]\n\n"
    "  -m filename  Generate platform database from mockup file.\n"
    "  -d filename  Database filename to use. Used for VPD file generation.\n"
    "  -p           Probe for VPD EEPROMs to initialize the database.\n"
    "  -h           Display this help information.\n")
GET_USAGE = (
    "Usage: qel-plt-get [key]\n\n"
    "  -b           Display bare value without key for lookups.\n"
    "  -h           Display this help information.\n")
BREAKOUT_USAGE = (
    "Usage: qel-breakout option phy\n\n"
    "  -s phy       Set 4x breakout on QSFP or QSFP28 phy\n"
    "  -t phy       Set 2x breakout on QSFP28 phy\n"
    "  -c phy       Clear breakout on QSFP or QSFP28 phy\n"
    "  -r           Clear all breakouts on all QSFP or QSFP28 phys\n"
    "  -h           Display this help information.\n")
LOCK_TAKEN = "strace -f -qq -o /dev/null -e trace=flock -e inject=flock:error=EAGAIN:when"
if SANITIZED:
    # The leak check cannot run under ptrace.
    LOCK_TAKEN = 'env ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" ' + LOCK_TAKEN
MUST_ONE = "You must select one of set (-s), two (-t) or clear (-c) clear-all (-r)."
ONLY_ONE = "You must only select one of set (-s), two (-t) or clear (-c) clear-all (-r)."


def mockup(lines, path="/tmp/m.txt"):
    """Shell that writes a mockup file byte for byte."""
    body = "".join(lines).replace("\\", "\\\\").replace("'", "'\\''")
    return f"printf '%s' '{body}' > {path}"


def db_with(*lines):
    return mockup([l + "\n" for l in lines]) + f" && qel-plt-build -m /tmp/m.txt && rm /tmp/m.txt"


PHYS = db_with(
    "npu0.phy0.label=1", "npu0.phy0.type=QSFP28", "npu0.phy0.eth=4:5:6:7",
    "npu0.phy1.label=2", "npu0.phy1.type=QSFP", "npu0.phy1.eth=8",
    "npu0.phy2.label=3", "npu0.phy2.type=SFP+", "npu0.phy2.eth=9",
    "npu0.phy3.label=4", "npu0.phy3.type=QSFP28", "npu0.phy3.eth=10",
    "npu0.phy3.ratecap=40000",
    "npu0.phy4.label=5", "npu0.phy4.type=QSFP28", "npu0.phy4.eth=0x10",
    "npu0.phy5.label=6", "npu0.phy5.type=QSFP", "npu0.phy5.eth=20")


# (name, setup, script, stdout, stderr, status); stderr None: not compared.
CASES = [
    # qel-plt-build: command line
    ("build: no options", "", "qel-plt-build", "",
     "You must use one of -m or -p\n", 1),
    ("build: argument after -p", "", "qel-plt-build -p extra", "",
     "Unexpected argument after options\n", 1),
    ("build: help", "", "qel-plt-build -h", BUILD_USAGE, "", 0),
    ("build: long help", "", "qel-plt-build --help", BUILD_USAGE, "", 0),
    ("build: unknown option", "", "qel-plt-build -x", BUILD_USAGE, None, 1),
    ("build: -m without its file", "", "qel-plt-build -m", BUILD_USAGE, None, 1),
    # Probes without -m reach the board's buses: tests/e2e/plt_probe runs them on simulated boards.
    ("build: -m with -p loads only the mockup", db_with("old=1") + " && " + mockup(["new=2\n"]),
     "qel-plt-build -p -m /tmp/m.txt && qel-plt-get", "new=2\n", "", 0),
    ("build: -m keeps and replaces entries", db_with("a=1", "b=2") + " && " + mockup(["a=3\n"]),
     "qel-plt-build --mockup /tmp/m.txt && qel-plt-get", "b=2\na=3\n", "", 0),
    ("build: missing mockup gives an empty sealed file", "",
     "qel-plt-build -m /nonexistent; echo $?; qel-plt-get; echo $?; stat -c %s " + DB,
     "0\n0\n20\n", "", 0),
    ("build: -d writes another file", mockup(["k=v\n"]),
     "qel-plt-build -d /tmp/vpd.bin -m /tmp/m.txt; ls /tmp", "m.txt\nvpd.bin\n", "", 0),
    ("build: a reader holding the file stops a mockup run", db_with("a=1") + " && " + mockup(["b=2\n"]),
     f"flock -s {DB} qel-plt-build -m /tmp/m.txt; echo $?", "1\n",
     "Error opening platform db. Resource temporarily unavailable\n", 0),
    ("build: a file another user made first is not written",
     mockup(["b=2\n"]) + f" && printf planted > {DB} && chown 65534 {DB}",
     f"qel-plt-build -m /tmp/m.txt; echo $?; cat {DB}", "1\nplanted",
     "Error opening platform db. Operation not permitted\n", 0),
    ("build: a file others can write is not written",
     mockup(["b=2\n"]) + f" && printf planted > {DB} && chmod 666 {DB}",
     f"qel-plt-build -m /tmp/m.txt; echo $?; cat {DB}", "1\nplanted",
     "Error opening platform db. Operation not permitted\n", 0),
    # A reader that locked the new file first: the maker of the file waits for it, a run on an
    # existing file does not (strace makes the first locks find the file taken).
    ("build: the maker of a new file waits for a reader", mockup(["a=1\n"]),
     f"{LOCK_TAKEN}=1..5 qel-plt-build -m /tmp/m.txt && qel-plt-get", "a=1\n", "", 0),
    ("build: a run on an existing file does not wait", db_with("a=1") + " && " + mockup(["b=2\n"]),
     f"{LOCK_TAKEN}=1 qel-plt-build -m /tmp/m.txt; echo $?", "1\n",
     "Error opening platform db. Resource temporarily unavailable\n", 0),
    ("build: usage that cannot be written", "", "qel-plt-build -h > /dev/full", "",
     "Error writing standard output. No space left on device\n", 1),
    # the mockup loader
    ("load: skipped lines, tab line, removal, spaces kept",
     db_with("gone=1") + " && " + mockup([
         "# c=1\n", " d=1\n", "\n", "\tt=1\n", "gone=\n", "k = v \n", "x=a=b\n"]),
     "qel-plt-build -m /tmp/m.txt && qel-plt-get",
     "\tt=1\nk = v \nx=a=b\n", "", 0),
    ("load: line without equal sign stops, earlier keys stay sealed",
     mockup(["a=1\n", "oops\n", "b=2\n"]),
     "qel-plt-build -m /tmp/m.txt; echo $?; qel-plt-get",
     "0\na=1\n", "equal sign (=) not found\noops\n\n", 0),
    ("load: long line is split at 255 characters",
     mockup(["k=" + "x" * 253 + "tail\n"]),
     "qel-plt-build -m /tmp/m.txt; qel-plt-get -b k | wc -c",
     "254\n", "equal sign (=) not found\ntail\n\n", 0),
    ("load: a set that fails is reported and loading goes on",
     mockup(["=v\n", "a=1\n"]),
     "qel-plt-build -m /tmp/m.txt; qel-plt-get",
     "a=1\n", "Error setting =v Invalid argument\n", 0),
    # qel-plt-get
    ("get: no database", "", "qel-plt-get", "",
     "Error opening platform db. No such file or directory\n", 1),
    ("get: all entries in stored order", db_with("b=2", "a=1", "b=3"), "qel-plt-get",
     "a=1\nb=3\n", "", 0),
    ("get: one key", db_with("a=1"), "qel-plt-get a", "a=1\n", "", 0),
    ("get: bare", db_with("a=1"), "qel-plt-get -b a", "1\n", "", 0),
    ("get: key not found", db_with("a=1"), "qel-plt-get nope", "key nope not found.\n", "", 0),
    ("get: two keys without -b", db_with("a=1"), "qel-plt-get a b", "",
     "Unexpected argument after options\n", 1),
    ("get: -b with two keys prints the last", db_with("a=1", "b=2"), "qel-plt-get -b a b",
     "2\n", "", 0),
    ("get: -b alone looks up -b", db_with("a=1"), "qel-plt-get -b", "key -b not found.\n", "", 0),
    ("get: silicon", db_with("a=1"), "qel-plt-get -s", "Option -s must be used on the NPU\n", "", 0),
    ("get: help", "", "qel-plt-get -h", GET_USAGE, "", 0),
    ("get: unknown option", db_with("a=1"), "qel-plt-get -q", GET_USAGE, None, 1),
    ("get: unsealed file", f"printf 'garbage-garbage-garbage' > {DB}", "qel-plt-get", "",
     "Error opening platform db. Invalid argument\n", 1),
    ("get: sealed file of another user", db_with("a=1") + f" && chown 65534 {DB}", "qel-plt-get",
     "", "Error opening platform db. Operation not permitted\n", 1),
    ("get: listing that cannot be written", db_with("a=1"), "qel-plt-get > /dev/full", "",
     "Error writing standard output. No space left on device\n", 1),
    ("get: key that cannot be written", db_with("a=1"), "qel-plt-get -b a > /dev/full", "",
     "Error writing standard output. No space left on device\n", 1),
    # qel-breakout
    ("breakout: no option", PHYS, "qel-breakout", "", MUST_ONE, 1),
    ("breakout: two modes write nothing", PHYS + f" && mkdir -p {BRK}",
     f"qel-breakout -s 3 -c 3; echo $?; ls -A {BRK}", "1\n", ONLY_ONE, 0),
    ("breakout: no database", "", "qel-breakout -r", "",
     "Error opening platform database. No such file or directory\n", 1),
    ("breakout: help", "", "qel-breakout -h", BREAKOUT_USAGE, "", 0),
    ("breakout: unknown option", PHYS, "qel-breakout -z", BREAKOUT_USAGE, None, 1),
    ("breakout: four-way named by first eth", PHYS + f" && mkdir -p {BRK}",
     f"qel-breakout -s 0 && ls {BRK} && cat {BRK}/4", "4\n4", "", 0),
    ("breakout: phy read with base prefixes, last one wins", PHYS + f" && mkdir -p {BRK}",
     f"qel-breakout -t 0x4 --two 0 && ls {BRK} && cat {BRK}/4", "4\n2", "", 0),
    ("breakout: not a number reads as phy 0", PHYS + f" && mkdir -p {BRK}",
     f"qel-breakout --set abc && ls {BRK}", "4\n", "", 0),
    ("breakout: phy past the count", PHYS + f" && mkdir -p {BRK}", "qel-breakout -s 99", "",
     "Error setting breakout. Invalid argument\n", 1),
    ("breakout: phy beyond int is no phy", PHYS + f" && mkdir -p {BRK}",
     f"qel-breakout -s 4294967296; echo $?; ls -A {BRK}", "1\n",
     "Error setting breakout. Invalid argument\n", 0),
    ("breakout: not a QSFP port", PHYS + f" && mkdir -p {BRK}", "qel-breakout -s 2", "",
     "Error setting breakout. Invalid argument\n", 1),
    ("breakout: two-way with ratecap", PHYS + f" && mkdir -p {BRK}", "qel-breakout -t 3", "",
     "Error setting breakout. Invalid argument\n", 1),
    ("breakout: no marker directory", PHYS, "qel-breakout -s 0", "",
     "Error setting breakout. No such file or directory\n", 1),
    ("breakout: --clear removes the marker of phy 5",
     PHYS + f" && mkdir -p {BRK} && qel-breakout -s 0 && qel-breakout -s 5",
     f"qel-breakout --clear 5 && ls {BRK}", "4\n", "", 0),
    ("breakout: clear of a SFP port", PHYS + f" && mkdir -p {BRK}", "qel-breakout -c 2", "",
     "Error clearing breakout. Invalid argument\n", 1),
    ("breakout: --clear-all removes every marker",
     PHYS + f" && mkdir -p {BRK} && qel-breakout -s 0 && qel-breakout -s 1 && touch {BRK}/junk",
     f"qel-breakout --clear-all && ls -A {BRK}", "", "", 0),
]


@pytest.mark.parametrize("name,setup,script,stdout,stderr,status", CASES, ids=[c[0] for c in CASES])
def test_tool_messages(private_tmp, name, setup, script, stdout, stderr, status):
    r = private_tmp.run(script, setup)
    assert r.stdout == stdout
    if stderr is not None:
        assert r.stderr == stderr
    assert r.returncode == status


def test_two_way_on_qsfp_reports_failure(private_tmp):
    # The library refuses without an errno of its own; the tool still fails.
    r = private_tmp.run(f"qel-breakout -t 1; echo $?; ls -A {BRK}", PHYS + f" && mkdir -p {BRK}")
    assert r.stdout == "1\n"
    assert r.stderr.startswith("Error setting breakout. ")


def test_breakout_marker_link_is_not_followed(private_tmp):
    r = private_tmp.run(
        f"qel-breakout -s 0; echo $?; cat /tmp/victim",
        PHYS + f" && mkdir -p {BRK} && printf keep > /tmp/victim && ln -s /tmp/victim {BRK}/4")
    assert r.stdout == "1\nkeep"
    assert r.stderr == "Error setting breakout. Too many levels of symbolic links\n"


def test_database_link_is_not_followed(private_tmp):
    r = private_tmp.run(
        f"qel-plt-build -m /tmp/m.txt; echo $?; cat /tmp/victim",
        mockup(["a=1\n"]) + f" && printf keep > /tmp/victim && ln -s /tmp/victim {DB}")
    assert r.stdout == "1\nkeep"
    assert r.stderr == "Error opening platform db. Too many levels of symbolic links\n"


def test_mockup_that_cannot_be_written_fails(private_tmp):
    """A full /tmp stops the growth step: the run fails and leaves no readable database."""
    lines = "".join(f"npu0.key{i}=value-{i:04d}\n" for i in range(400))
    r = private_tmp.run(
        "mount -t tmpfs -o size=24k tmpfs /tmp && cd /tmp && "
        f"printf '%s' '{lines}' > m.txt && (dd if=/dev/zero of=fill bs=4k 2>/dev/null; true) && "
        "rm -f fill && dd if=/dev/zero of=fill bs=4k count=1 2>/dev/null && "
        f"qel-plt-build -m /tmp/m.txt; echo $?; qel-plt-get >/dev/null; echo $?")
    assert r.stdout == "1\n1\n", r.stderr
    assert "No space left on device\n" in r.stderr
    assert f"Error writing platform db {DB}.\n" in r.stderr


def test_example_mockup_round_trip(private_tmp, source_dir):
    """The example board loads into a sealed file whose listing is the mockup's keys in order."""
    example = source_dir / "tools/plt/examples/board.mockup"
    want = "".join(l for l in example.read_text().splitlines(True)
                   if l[0] not in "# \n")
    r = private_tmp.run(f"qel-plt-build -m {example} && qel-plt-get && "
                        f"head -c $(( $(stat -c %s {DB}) - 4 )) {DB} | cksum && "
                        f"od -An -tu4 -j $(( $(stat -c %s {DB}) - 4 )) {DB}")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines(True)
    listing, crc_line, seal_line = "".join(lines[:-2]), lines[-2], lines[-1]
    assert listing == want
    assert int(crc_line.split()[0]) == int(seal_line.split()[0])
