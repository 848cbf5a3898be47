#!/usr/bin/env python3
"""A stand-in for the JTAG debug probe: a GDB remote serial protocol server on 127.0.0.1, one
port per core (base .. base + cores - 1), over a sparse NPU memory.

    gdbprobe.py CONFIG.json LOG

CONFIG (every key optional):
    cores        number of ports (default 6)
    base         first port (default: any free run of ports)
    memory       {"0xADDR": "0xVALUE"}: 64-bit little-endian words at start
    bytes        {"0xADDR": "HEX"}: bytes at start
    bootloader   {"address": "0xADDR", "accept": N}: the NPU bootloader's command buffer
                 there ("BOOTCMD!", owner 2); each command the host hands over (owner 1) is
                 logged as "boot> TEXT" and the owner goes back to 2, for the first N
                 commands (default: all)
    after_reset  the same, stored when "reset halt" runs
    extensions   true: the "help" text holds the MDD line (default true)
    refuse       core numbers whose port is closed
    faults       [{"core": N, "on": PREFIX, "fault": KIND, "count": C}], applied to the
                 first C (default 1) packets of core N whose text starts with PREFIX:
                   bad-checksum  the reply goes out with a wrong checksum, "times"
                                 (default 1) times before a right one
                   nak           the request is answered "-" (the host sends it again)
                   bad-ack       the request is answered "x" in place of "+"
                   console       an unsolicited "O" packet ("console\\n") goes out before
                                 the request's "+"
                   error         the reply is "E01"
                   short         the reply is cut to half its length
                   drop          the connection is closed instead of a reply

The first line on standard output is "port BASE" once every port listens. LOG gets one line
per event: "N> TEXT" for a packet received on core N, "N> ^C" for a break, "N! WHAT" for a bad
checksum received or a fault injected.
"""
import json
import socket
import sys
import threading
import time

HELP_MDD = "MDD   [<address>] [<count>]  display memory\n"
HELP = "BDI commands:\nMD    [<address>] [<count>]  display memory\n"


def checksum(text):
    return f"{sum(text.encode()) % 256:02x}"


class Probe:
    def __init__(self, config, log_path):
        self.config = config
        self.memory = {}
        for a, v in config.get("memory", {}).items():
            self.store_word(int(a, 0), int(v, 0))
        for a, v in config.get("bytes", {}).items():
            for i, b in enumerate(bytes.fromhex(v)):
                self.memory[int(a, 0) + i] = b
        self.lock = threading.Lock()
        self.log_file = open(log_path, "a", buffering=1)
        self.faults = [dict(f, count=f.get("count", 1)) for f in config.get("faults", [])]

    def store_word(self, address, value):
        for i in range(8):
            self.memory[address + i] = (value >> (8 * i)) & 0xFF

    def word(self, address, width):
        return int.from_bytes(bytes(self.memory.get(address + i, 0) for i in range(width)),
                              "little")

    def bootloader(self, address, accept):
        """Serves the command buffer: takes each command the host hands over."""
        with self.lock:
            self.store_word(address, int.from_bytes(b"BOOTCMD!", "little"))
            self.memory[address + 8] = 2
        while True:
            time.sleep(0.002)
            with self.lock:
                if self.word(address + 8, 4) != 1:
                    continue
                n = self.word(address + 12, 4)
                text = bytes(self.memory.get(address + 16 + i, 0) for i in range(n)).decode()
                if accept is None or accept > 0:
                    self.memory[address + 8] = 2
                    accept = accept - 1 if accept is not None else None
                else:
                    self.memory[address + 8] = 0
            self.log(f"boot> {text}")

    def log(self, line):
        with self.lock:
            self.log_file.write(line + "\n")

    def fault(self, core, text):
        """The fault to inject into this packet's handling, or None."""
        with self.lock:
            for f in self.faults:
                if f["core"] == core and f["count"] > 0 and text.startswith(f["on"]):
                    f["count"] -= 1
                    return f
        return None

    def answer(self, core, text):
        """The reply packets to a request (None: no reply, as for "c")."""
        if text == "?":
            return ["T05"]
        if text.startswith("m"):
            a, n = (int(x, 16) for x in text[1:].split(","))
            with self.lock:
                return ["".join(f"{self.memory.get(a + i, 0):02x}" for i in range(n))]
        if text.startswith("M"):
            head, data = text[1:].split(":", 1)
            a, n = (int(x, 16) for x in head.split(","))
            with self.lock:
                for i in range(n):
                    self.memory[a + i] = int(data[2 * i:2 * i + 2], 16)
            return ["OK"]
        if text == "c":
            return None
        if text.startswith("qRcmd,"):
            cmd = bytes.fromhex(text[6:]).decode()
            if cmd == "help":
                out = HELP + (HELP_MDD if self.config.get("extensions", True) else "")
            elif cmd == "reset halt":
                with self.lock:
                    for a, v in self.config.get("after_reset", {}).items():
                        self.store_word(int(a, 0), int(v, 0))
                out = "- TARGET: processing reset request\n- TARGET: core halted\n"
            else:
                out = f"unknown command {cmd}\n"
            # The output in pieces of 16 bytes, as a probe sends it while the command runs.
            pieces = [out[i:i + 16] for i in range(0, len(out), 16)]
            return ["O" + p.encode().hex() for p in pieces] + ["OK"]
        return [""]

    def serve(self, core, conn):
        f = conn.makefile("rwb", buffering=0)
        pending = []  # a byte read while waiting for an acknowledgement

        def read1():
            return pending.pop() if pending else f.read(1)

        def send_packet(text, bad=False):
            cs = checksum(text)
            if bad:
                cs = f"{(int(cs, 16) + 1) % 256:02x}"
            f.write(f"${text}#{cs}".encode())

        def send_reply(text, bad_times=0):
            """Sends a packet until the host acknowledges it; the first bad_times copies
            carry a wrong checksum."""
            send_packet(text, bad=bad_times > 0)
            while True:
                c = f.read(1)
                if c == b"-":
                    bad_times -= 1
                    send_packet(text, bad=bad_times > 0)
                    continue
                if c and c != b"+":
                    pending.append(c)
                return

        try:
            while True:
                c = read1()
                if not c:
                    return
                if c == b"\x03":
                    self.log(f"{core}> ^C")
                    send_reply("T02")
                    continue
                if c != b"$":
                    continue
                body = b""
                while (c := f.read(1)) not in (b"#", b""):
                    body += c
                cs = f.read(2).decode()
                text = body.decode()
                if cs != checksum(text):
                    self.log(f"{core}! bad checksum {text}")
                    f.write(b"-")
                    continue
                fault = self.fault(core, text)
                kind = fault["fault"] if fault else None
                if kind == "nak":
                    self.log(f"{core}! nak {text}")
                    f.write(b"-")
                    continue
                self.log(f"{core}> {text}")
                if kind == "bad-ack":
                    self.log(f"{core}! bad-ack")
                    f.write(b"x")
                    continue
                if kind == "drop":
                    self.log(f"{core}! drop")
                    conn.shutdown(socket.SHUT_RDWR)
                    return
                if kind == "console":
                    self.log(f"{core}! console")
                    send_reply("O" + b"console\n".hex())
                f.write(b"+")
                replies = self.answer(core, text)
                for r in replies or []:
                    if kind == "error":
                        self.log(f"{core}! error")
                        r = "E01"
                    elif kind == "short":
                        self.log(f"{core}! short")
                        r = r[:len(r) // 2]
                    bad = fault.get("times", 1) if kind == "bad-checksum" else 0
                    if bad:
                        self.log(f"{core}! bad-checksum x{bad}")
                    send_reply(r, bad_times=bad)
                    kind = None
        except (ConnectionError, OSError):
            return
        finally:
            conn.close()


def listen_run(cores, base):
    """Sockets listening on base .. base + cores - 1 of 127.0.0.1."""
    for start in ([base] if base else range(20000, 60000, 97)):
        socks = []
        try:
            for n in range(cores):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                socks.append(s)
                s.bind(("127.0.0.1", start + n))
                s.listen(4)
            return start, socks
        except OSError:
            for s in socks:
                s.close()
    raise SystemExit("gdbprobe: no free run of ports")


def main():
    config = json.load(open(sys.argv[1]))
    probe = Probe(config, sys.argv[2])
    base, socks = listen_run(config.get("cores", 6), config.get("base"))
    for n in config.get("refuse", []):
        socks[n].close()

    def accept(core, s):
        while True:
            try:
                conn, _ = s.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=probe.serve, args=(core, conn), daemon=True).start()

    threads = [threading.Thread(target=accept, args=(n, s), daemon=True)
               for n, s in enumerate(socks) if n not in config.get("refuse", [])]
    for t in threads:
        t.start()
    boot = config.get("bootloader")
    if boot:
        threading.Thread(target=probe.bootloader, daemon=True,
                         args=(int(boot["address"], 0), boot.get("accept"))).start()
    print(f"port {base}", flush=True)
    try:
        sys.stdin.read()  # runs until its standard input closes
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
