#!/usr/bin/env python3
"""A validation through pcscd, by a terminal of this test's own that feeds
its SAM by the public rule (a command of 6 + Lc bytes, Lc above 0, without
its trailing Le byte; answers with their status word): the open, a DECREASE
with Le 00, an APPEND, the close, the SAM's check of the card's signature.
talvosim-vpcd serves the card (a revision 3 image) and its SAM; pyscard is
the PC/SC client. A terminal that feeds the Le too gets 6988 at the close.

    validation_flow_test.py TALVOSIM_VPCD CARD_IMAGE
(run under with_pcscd.sh; exit 77 when pyscard is missing)
"""
import subprocess
import sys
import time

try:
    from smartcard.System import readers
    from smartcard.Exceptions import CardConnectionException, NoCardException
except ImportError:
    print("pyscard (python3-pyscard) is missing; skipped")
    sys.exit(77)

CARD_READER = "Virtual PCD 00 00"
SAM_READER = "Virtual PCD 00 01"
AID = bytes.fromhex("315449432E49434131")
GUARD = 10  # seconds for the cards to come up

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL: " + what)
    return ok


def hexs(data):
    return " ".join("%02X" % b for b in data)


class Device:
    def __init__(self, name):
        self.name = name
        deadline = time.monotonic() + GUARD
        while True:
            try:
                reader = next(r for r in readers() if str(r).startswith(name))
                self.connection = reader.createConnection()
                self.connection.connect()
                return
            except (StopIteration, CardConnectionException, NoCardException):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)

    def send(self, apdu):
        data, sw1, sw2 = self.connection.transmit(list(apdu))
        return bytes(data) + bytes([sw1, sw2])


def sw(answer):
    return answer[-2] << 8 | answer[-1]


def digested(command):
    """What the SAM is given of a card command: a case-4 command without Le."""
    if len(command) > 5 and command[4] > 0 and len(command) == 6 + command[4]:
        return command[:-1]
    return command


def validate(feed_le):
    """One validation; returns the close's and the authentication's words and
    the bytes given to DIGEST UPDATE for the DECREASE."""
    card, sam = Device(CARD_READER), Device(SAM_READER)
    fci = card.send(bytes([0x00, 0xA4, 0x04, 0x00, len(AID)]) + AID + b"\x00")
    check(sw(fci) == 0x9000, "SELECT APPLICATION: " + hexs(fci))
    serial = fci[fci.index(bytes([0xC7, 0x08])) + 2:][:8]
    check(sw(sam.send(bytes.fromhex("9414000008") + serial)) == 0x9000, "SELECT DIVERSIFIER")
    challenge = sam.send(bytes.fromhex("9484000004"))
    check(sw(challenge) == 0x9000, "SAM GET CHALLENGE")
    # Debit key (3), record 1 of SFI 07 read in the open.
    opened = card.send(bytes.fromhex("008A0B3904") + challenge[:4] + b"\x00")
    check(sw(opened) == 0x9000, "OPEN: " + hexs(opened))
    data = opened[:-2]
    kif, kvc = data[5], data[6]
    init = bytes([0x94, 0x8A, 0x00, 0xFF, 2 + len(data), kif, kvc]) + data
    check(sw(sam.send(init)) == 0x9000, "DIGEST INIT")

    fed = {}
    for name, command in (
        ("DECREASE", bytes.fromhex("003001C803000001") + b"\x00"),
        ("APPEND", bytes.fromhex("00E200401D") + bytes(range(1, 30))),
    ):
        answer = card.send(command)
        check(sw(answer) == 0x9000, name + ": " + hexs(answer))
        part = command if feed_le else digested(command)
        fed[name] = part
        for block in (part, answer):
            check(sw(sam.send(bytes([0x94, 0x8C, 0x00, 0x00, len(block)]) + block)) == 0x9000,
                  "DIGEST UPDATE " + hexs(block))
    closing = sam.send(bytes.fromhex("948E000004"))
    check(sw(closing) == 0x9000, "DIGEST CLOSE")
    closed = card.send(bytes.fromhex("008E000004") + closing[:4] + b"\x00")
    authenticated = None
    if sw(closed) == 0x9000:
        card_signature = closed[-6:-2]
        authenticated = sam.send(bytes.fromhex("9482000004") + card_signature)
        card.send(bytes.fromhex("00B2000000"))  # ratification
    return fed["DECREASE"], closed, authenticated


def main():
    server, image = sys.argv[1], sys.argv[2]
    process = subprocess.Popen([server, "--card", image], stderr=subprocess.DEVNULL)
    try:
        fed, closed, authenticated = validate(feed_le=False)
        print("DIGEST UPDATE for the DECREASE: " + hexs(fed))
        print("CLOSE: " + hexs(closed))
        check(fed == bytes.fromhex("003001C803000001"), "the DECREASE fed: " + hexs(fed))
        check(sw(closed) == 0x9000, "the close of a terminal that leaves the Le out")
        check(authenticated is not None and sw(authenticated) == 0x9000,
              "DIGEST AUTHENTICATE: " + (hexs(authenticated) if authenticated else "not sent"))

        fed, closed, authenticated = validate(feed_le=True)
        print("a terminal that feeds the Le too, CLOSE: " + hexs(closed))
        check(sw(closed) == 0x6988, "the close of a terminal that feeds the Le")
    finally:
        process.terminate()
        process.wait()
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("validation through pcscd: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
