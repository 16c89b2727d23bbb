#!/usr/bin/env python3
"""talvosim-vpcd --save against a reader side of our own (no pcscd): the card
as the reader side left it is written when SIGTERM or SIGINT ends the
server, to another file (the image untouched) or to the image itself; a
save that fails is said, exit status 1, the file as it was.

    vpcd_save_test.py TALVOSIM_VPCD CARDS_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from vpcd_taps_test import GET_UID, GUARD, OPEN_SESSION, SELECT_APPLICATION, Reader, counter

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def transaction_counter(path):
    with open(path) as f:
        return json.load(f)["transaction_counter"]


def serve_and_stop(vpcd, image, out, sig):
    """One session opened on the card (the transaction counter one less),
    then the signal: the exit status and what was said."""
    before = transaction_counter(image)
    card, sam = Reader(), Reader()
    server = subprocess.Popen([vpcd, "--card", image, "--save", out,
                               "--card-port", str(card.port), "--sam-port", str(sam.port)],
                              stderr=subprocess.PIPE, text=True)
    try:
        sam.accept()
        card.accept()
        card.power_on()
        check(card.apdu(GET_UID) == bytes.fromhex("C47E15A99000"), "%s: the card" % out)
        check(card.apdu(SELECT_APPLICATION)[-2:] == b"\x90\x00", "%s: selected" % out)
        check(counter(card.apdu(OPEN_SESSION)) == before, "%s: the session opened" % out)
        server.send_signal(sig)
        _, said = server.communicate(timeout=GUARD)
        return server.returncode, [line for line in said.splitlines()
                                   if "in the reader at" not in line]
    finally:
        if server.poll() is None:
            server.kill()
            server.wait()


def main():
    vpcd, cards = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="talvo_vpcd_save_")
    try:
        image = os.path.join(work, "card.json")
        shutil.copy(os.path.join(cards, "default.json"), image)
        out = os.path.join(work, "out.json")
        status, said = serve_and_stop(vpcd, image, out, signal.SIGTERM)
        check(status == 0 and said == [], "another file: exit %d, said %r" % (status, said))
        check(transaction_counter(out) == 999999, "another file: the card saved")
        check(transaction_counter(image) == 1000000, "another file: the image untouched")

        status, said = serve_and_stop(vpcd, image, image, signal.SIGINT)
        check(status == 0 and said == [], "the image itself: exit %d, said %r" % (status, said))
        check(transaction_counter(image) == 999999, "the image itself: the card saved")

        none = os.path.join(work, "none", "out.json")
        status, said = serve_and_stop(vpcd, image, none, signal.SIGTERM)
        check(status == 1 and said == ["talvosim-vpcd: card image %s: cannot be written: "
                                       "No such file or directory" % none],
              "a save that fails: exit %d, said %r" % (status, said))
        check(transaction_counter(image) == 999999, "a save that fails: the image as it was")
        check(sorted(os.listdir(work)) == ["card.json", "out.json"], "no temporary file")

        done = subprocess.run([vpcd, "--taps", image, "--save", out], capture_output=True,
                              text=True, timeout=GUARD)
        check(done.returncode == 108 and done.stderr.splitlines()[0] == "--save excludes --taps",
              "--save with --taps: exit %d, stderr %r" % (done.returncode, done.stderr))
    finally:
        shutil.rmtree(work)
    for f in failures:
        print("FAIL:", f)
    print("talvosim-vpcd --save: all passed" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
