"""The GDB protocol against the fake debug probe (sim/gdbprobe): the packets of open, reset,
memory and core control as the probe logs them, and each injected fault ending in its
message and status."""
import re

import pytest

from npuboard import AVAIL, RESET_REG, messages, results, run_on_probe as run

OPEN = ["0> ?", "0> ^C", "0> qRcmd," + b"help".hex(),
        f"0> m{AVAIL:x},8", f"0> m{RESET_REG:x},8", "0> c"]


def test_reset_sequence(board, probe):
    p = probe(after_reset={hex(RESET_REG): "0x3e"})
    r = run(board, p, "--wait=0", program="npu-remote-reset")
    assert r.returncode == 0, r.stdout
    msgs = messages(r.stdout)
    assert "Detected BDI3000 extensions" in msgs
    assert f"IP address of GDB remote: 127.0.0.1" in msgs
    assert p.packets() == OPEN + ["0> ^C", "0> qRcmd," + b"reset halt".hex(), "0> ?", "0> c"]


def test_reset_without_monitor_extensions_still_rereads_the_stop_state(board, probe):
    p = probe(extensions=False)
    r = run(board, p, "--wait=0", program="npu-remote-reset")
    assert r.returncode == 0
    assert "GDB stub doesn't support reset" in messages(r.stdout)
    assert p.packets()[len(OPEN):] == ["0> ^C", "0> ?", "0> c"]


def test_failed_reset_is_an_error(board, probe):
    p = probe(faults=[{"core": 0, "on": "qRcmd," + b"reset".hex(), "fault": "drop"}])
    r = run(board, p, "--wait=0", program="npu-remote-reset")
    assert r.returncode == 1


def test_memory_moves_in_pieces_of_1016_bytes(board, probe):
    p = probe()
    data = bytes(i % 251 for i in range(2500)).hex()
    r = run(board, p, "w", "0x1000", data, "r", "0x1000", "2500", debug="0")
    assert r.returncode == 0, r.stdout
    assert results(r.stdout) == [data]
    pieces = [l.split(":")[0] if l.startswith("0> M") else l for l in p.packets()[len(OPEN):]]
    assert pieces == ["0> ^C", "0> M1000,3f8", "0> M13f8,3f8", "0> M17f0,1d4", "0> c",
                      "0> ^C", "0> m1000,3f8", "0> m13f8,3f8", "0> m17f0,1d4", "0> c"]


def test_csrs_are_memory_and_the_32_bit_write_takes_the_inverted_address(board, probe):
    p = probe(memory={"0x2000": "0x1122334455667788"})
    r = run(board, p, "c", "0x2000", "c32", "0x2000", "C32", "0x2000", "0xdeadbeef",
            "C", "0x3000", "0x0102030405060708", debug="0")
    assert results(r.stdout) == ["0x1122334455667788", "0x55667788"]
    writes = [l for l in p.packets() if l.startswith("0> M")]
    assert writes == ["0> M2004,4:efbeadde", "0> M3000,8:0807060504030201"]


def test_cores_each_on_their_own_port(board, probe):
    p = probe()
    r = run(board, p, "cores", "0", "start", "0x21", "cores", "0", "stop", "0x20", "stop", "0x20",
            "cores", "0", debug="0")
    assert results(r.stdout) == ["0x1", "0x21", "0x1"]
    core5 = [l for l in p.packets() if l.startswith("5>")]
    assert core5 == ["5> ?", "5> c", "5> ^C"]
    assert not [l for l in p.packets() if re.match(r"[1-4]>", l)]


@pytest.mark.parametrize("protocol", ["GDB:probe", "GDB:", "GDB:127.0.0.1,0",
                                      "GDB:127.0.0.1,65536", "GDB:127.0.0.1,20x"])
def test_illegal_protocol(board, probe, protocol):
    p = probe()
    r = run(board, p, "--wait=0", program="npu-remote-reset", protocol=protocol)
    assert r.returncode == 255
    assert f'Illegal protocol "{protocol}"' in messages(r.stdout)
    assert p.log() == []


@pytest.mark.parametrize("config,message", [
    ({"refuse": [0]}, "connect: Connection refused"),
    ({"faults": [{"core": 0, "on": "?", "fault": "drop"}]}, "GDB protocol verification failed"),
])
def test_probe_that_does_not_answer_fails_the_open(board, probe, config, message):
    p = probe(**config)
    r = run(board, p, "--wait=0", program="npu-remote-reset")
    assert r.returncode == 255
    assert message in messages(r.stdout)


READ = ("r", "0x2000", "8")
WORD = "8877665544332211"


@pytest.mark.parametrize("fault,result,message", [
    ({"fault": "bad-checksum", "times": 3}, WORD, "GDB reply has wrong CSUM"),
    ({"fault": "bad-checksum", "times": 4}, "ee" * 8, "Reply retries exceeded"),
    ({"fault": "nak", "count": 3}, WORD, "GDB NAK"),
    ({"fault": "nak", "count": 4}, "ee" * 8, "Command retries exceeded"),
    ({"fault": "console"}, WORD, "console"),
    ({"fault": "error"}, "ee" * 8, "GDB Reply Error: 1"),
    ({"fault": "short"}, "88776655" + "ee" * 4, "Memory read: Unexpected response length 8"),
    ({"fault": "bad-ack"}, "ee" * 8, "Unexpected command reply 'x' (expected +/-)"),
    ({"fault": "drop"}, "ee" * 8, "gdbremote read()#1: Connection reset by peer"),
])
def test_faults_on_a_memory_read(board, probe, fault, result, message):
    p = probe(memory={"0x2000": "0x1122334455667788"},
              faults=[dict(fault, core=0, on="m2000")])
    r = run(board, p, *READ, *READ, debug="5")
    assert r.returncode == 0, r.stdout
    msgs = messages(r.stdout)
    assert message in msgs, r.stdout
    # the next read finds the probe again, unless the connection is gone
    assert results(r.stdout) == [result, WORD if fault["fault"] != "drop" else "ee" * 8]
