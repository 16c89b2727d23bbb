#!/usr/bin/env python3
"""talvosim-vpcd --taps and --tap-log against a reader side of our own (no
pcscd): it listens as vpcd's two readers do, and checks that each tap's
card connects, answers, leaves right after its last APDU (or when its time
is up), keeps its state across its taps, is saved, and that the server ends
after the last gap. Also what the server refuses.

    vpcd_taps_test.py TALVOSIM_VPCD CARDS_DIR
"""
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile

GUARD = 30  # seconds: a step that should happen and does not fails, not hangs

SELECT_APPLICATION = bytes.fromhex("94A4040008") + b"1TIC.ICA" + b"\x00"
OPEN_SESSION = bytes.fromhex("948A01000411223344")
READ_ENVIRONMENT = bytes.fromhex("94B2013C1D")
GET_UID = bytes.fromhex("FFCA000000")
CARD_ATR = bytes.fromhex("3B8880010000000000817100F9")
ATR_REQUEST, POWER_ON = 4, 1

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


class Reader:
    """One vpcd reader: the server's device connects to it."""

    def __init__(self):
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(GUARD)
        self.port = self.listener.getsockname()[1]
        self.link = None

    def accept(self):
        self.link, _ = self.listener.accept()
        self.link.settimeout(GUARD)

    def receive(self):
        """One message, or None when the device closed its link."""
        header = self._exactly(2)
        if header is None:
            return None
        return self._exactly(struct.unpack(">H", header)[0])

    def _exactly(self, n):
        data = b""
        while len(data) < n:
            chunk = self.link.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def send(self, payload):
        self.link.sendall(struct.pack(">H", len(payload)) + payload)

    def apdu(self, command):
        self.send(command)
        return self.receive()

    def power_on(self):
        """What pcscd does first: the ATR, then power."""
        self.send(bytes([ATR_REQUEST]))
        atr = self.receive()
        self.send(bytes([POWER_ON]))
        return atr

    def closed(self):
        return self.receive() is None


def counter(open_answer):
    return int.from_bytes(open_answer[:3], "big")


def run_schedule(vpcd, cards, work):
    with open(os.path.join(cards, "default.json")) as f:
        image = json.load(f)
    with open(os.path.join(work, "card.json"), "w") as f:
        json.dump(image, f)
    image["serial"] = "000000000A0B0C0D"
    with open(os.path.join(work, "other.json"), "w") as f:
        json.dump(image, f)
    os.mkdir(os.path.join(work, "out"))
    taps = os.path.join(work, "taps.txt")
    with open(taps, "w") as f:
        f.write("save out\n"
                "card.json 2apdus 50ms\n"
                "other.json 1apdu 50ms   # one APDU, then out\n"
                "./card.json 3apdus 50ms\n"
                "other.json 200ms 100ms\n")
    log = os.path.join(work, "taps.log")
    card, sam = Reader(), Reader()
    server = subprocess.Popen([vpcd, "--taps", taps, "--tap-log", log,
                               "--card-port", str(card.port), "--sam-port", str(sam.port)],
                              stderr=subprocess.DEVNULL)
    try:
        sam.accept()
        check(sam.power_on() == bytes.fromhex("3B3F9600805A0080C120000012345678829000"),
              "the SAM's ATR")

        card.accept()
        check(card.power_on() == CARD_ATR, "tap 1: the card's ATR")
        check(card.apdu(GET_UID) == bytes.fromhex("C47E15A99000"), "tap 1: the UID")
        check(card.apdu(SELECT_APPLICATION)[-2:] == b"\x90\x00", "tap 1: selected")
        check(counter(card.apdu(OPEN_SESSION)) == 1000000, "tap 1: transaction counter")
        check(card.closed(), "tap 1: the card left after its 2nd APDU")

        card.accept()
        card.power_on()
        check(card.apdu(GET_UID) == bytes.fromhex("0A0B0C0D9000"), "tap 2: the other card")
        check(card.apdu(READ_ENVIRONMENT)[-2:] == b"\x90\x00", "tap 2: read")
        check(card.closed(), "tap 2: the card left after its APDU")

        card.accept()
        card.power_on()
        check(card.apdu(GET_UID) == bytes.fromhex("C47E15A99000"), "tap 3: the first card again")
        check(card.apdu(SELECT_APPLICATION)[-2:] == b"\x90\x00", "tap 3: selected")
        check(counter(card.apdu(OPEN_SESSION)) == 999999, "tap 3: the card kept its state")
        check(card.apdu(READ_ENVIRONMENT)[-2:] == b"\x90\x00", "tap 3: a 3rd APDU answered")
        check(card.closed(), "tap 3: the card left after its 3rd APDU")

        card.accept()
        check(card.closed(), "tap 4: the card left when its time was up")
        check(server.wait(GUARD) == 0, "the server ends after the last gap, with 0")
        check(sam.closed(), "the SAM's link closed at the end")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()

    with open(log) as f:
        lines = f.read().splitlines()
    events = [re.sub(r"^\d+ ", "NS ", line) for line in lines]
    check(events == ["NS tap 1 arrive card.json", "NS tap 1 first-apdu", "NS tap 1 leave 2",
                     "NS tap 2 arrive other.json", "NS tap 2 first-apdu", "NS tap 2 leave 1",
                     "NS tap 3 arrive ./card.json", "NS tap 3 first-apdu", "NS tap 3 leave 3",
                     "NS tap 4 arrive other.json", "NS tap 4 leave 0"],
          "the tap log: %r" % lines)
    times = [int(line.split()[0]) for line in lines if re.match(r"^\d+ ", line)]
    check(times == sorted(times) and len(times) == len(lines), "the log's times in order")

    with open(os.path.join(work, "out", "card.json")) as f:
        check(json.load(f)["transaction_counter"] == 999998, "the first card saved after tap 3")
    with open(os.path.join(work, "out", "other.json")) as f:
        saved = json.load(f)
        check(saved["serial"] == "000000000A0B0C0D" and saved["transaction_counter"] == 1000000,
              "the other card saved")


def bounded_stay(vpcd, work):
    """An APDU stay the reader side never completes ends at its bound."""
    taps = os.path.join(work, "bounded.txt")
    with open(taps, "w") as f:
        f.write("card.json 50apdus/300ms 50ms\n")
    card, sam = Reader(), Reader()
    server = subprocess.Popen([vpcd, "--taps", taps, "--card-port", str(card.port),
                               "--sam-port", str(sam.port)], stderr=subprocess.DEVNULL)
    try:
        sam.accept()
        card.accept()
        card.power_on()
        check(card.apdu(GET_UID) == bytes.fromhex("C47E15A99000"), "bounded: the card answers")
        check(card.closed(), "bounded: the card left at the stay's bound")
        check(server.wait(GUARD) == 0, "bounded: the server ends after the gap, with 0")
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def refusals(vpcd, work):
    def expect(what, args, status, stderr):
        done = subprocess.run([vpcd] + args, capture_output=True, text=True, timeout=GUARD)
        check(done.returncode == status and stderr(done.stderr.strip()),
              "%s: exit %d, stderr %r" % (what, done.returncode, done.stderr))

    bad = os.path.join(work, "bad.txt")
    with open(bad, "w") as f:
        f.write("# one tap\ncard.json 2s\n")
    expect("a malformed schedule", ["--taps", bad], 1,
           lambda e: e == "talvosim-vpcd: taps %s:2: expected IMAGE STAY GAP or save DIR" % bad)
    missing = os.path.join(work, "none.txt")
    expect("a missing schedule", ["--taps", missing], 1,
           lambda e: e == "talvosim-vpcd: taps %s: cannot be read: No such file or directory"
           % missing)
    taps = os.path.join(work, "taps.txt")
    log = os.path.join(work, "no", "taps.log")
    expect("an unwritable log", ["--taps", taps, "--tap-log", log], 1,
           lambda e: e == "talvosim-vpcd: tap log %s: cannot be written: No such file or directory"
           % log)
    expect("a log without a schedule", ["--tap-log", log], 107,
           lambda e: e.splitlines()[0] == "--tap-log requires --taps")
    fifo = os.path.join(work, "fifo")
    os.mkfifo(fifo)
    for option, what in (("--taps", "taps"), ("--card", "card image")):
        for path in (fifo, "/dev/null", work):
            expect("%s %s" % (option, path), [option, path], 1,
                   lambda e, what=what, path=path:
                   e == "talvosim-vpcd: %s %s: not a regular file" % (what, path))
    for fault in ("--card-leaves-after", "--mute-after", "--cut-answer-after"):
        expect(fault + " with a schedule", ["--taps", taps, fault, "1"], 108,
               lambda e, fault=fault: e.splitlines()[0] == "--taps excludes " + fault)


def main():
    vpcd, cards = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="talvo_vpcd_taps_")
    try:
        run_schedule(vpcd, cards, work)
        bounded_stay(vpcd, work)
        refusals(vpcd, work)
    finally:
        shutil.rmtree(work)
    for f in failures:
        print("FAIL:", f)
    print("talvosim-vpcd --taps: all passed" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
