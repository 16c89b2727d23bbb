#!/usr/bin/env python3
"""talvosim-vpcd ends promptly on SIGTERM and on SIGINT, exit status 0,
whatever it is doing: retrying a reader that does not listen, serving its
cards, blocked reading a message that vpcd has only begun, playing a tap
schedule, or opening a card image that blocks (a FIFO with no writer). A
reader side of our own (no pcscd) listens on ports of its own.

    vpcd_signals_test.py TALVOSIM_VPCD CARDS_DIR
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

GRACE = 1.0  # seconds from the signal to the exit
SETTLE = 0.4  # seconds for the server to reach its state before the signal
GUARD = 30

failures = []


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Listener:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.sock.settimeout(GUARD)
        self.port = self.sock.getsockname()[1]
        self.link = None

    def accept(self):
        self.link, _ = self.sock.accept()

    def close(self):
        if self.link:
            self.link.close()
        self.sock.close()


def retrying(vpcd, work):
    return [vpcd, "--card-port", str(free_port()), "--sam-port", str(free_port())], None


def serving(vpcd, work):
    card, sam = Listener(), Listener()
    def ready():
        card.accept()
        sam.accept()
    return [vpcd, "--card-port", str(card.port), "--sam-port", str(sam.port)], (ready, [card, sam])


def reading(vpcd, work):
    card, sam = Listener(), Listener()
    def ready():
        card.accept()
        sam.accept()
        card.link.sendall(struct.pack(">H", 5))  # a 5-byte APDU's length, its bytes never sent
    return [vpcd, "--card-port", str(card.port), "--sam-port", str(sam.port)], (ready, [card, sam])


def playing(vpcd, work, cards):
    taps = os.path.join(work, "taps.txt")
    shutil.copy(os.path.join(cards, "default.json"), os.path.join(work, "card.json"))
    with open(taps, "w") as f:
        f.write("card.json 60s 1s\n")
    card, sam = Listener(), Listener()
    def ready():
        card.accept()
        sam.accept()
    return ([vpcd, "--taps", taps, "--card-port", str(card.port), "--sam-port", str(sam.port)],
            (ready, [card, sam]))


def fifo_image(vpcd, work):
    fifo = os.path.join(work, "image.fifo")
    if not os.path.exists(fifo):
        os.mkfifo(fifo)
    return [vpcd, "--card", fifo, "--card-port", str(free_port()),
            "--sam-port", str(free_port())], None


def run(name, make, sig, may_refuse):
    work = tempfile.mkdtemp(prefix="talvo_vpcd_signals_")
    listeners = []
    try:
        args, setup = make(work)
        server = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        if setup:
            ready, listeners = setup
            ready()
        time.sleep(SETTLE)
        if server.poll() is not None:
            if may_refuse and server.returncode == 1:
                print(f"{name}, {sig.name}: refused before any signal, exit 1")
                return
            failures.append(f"{name}: ended before the signal, exit {server.returncode}")
            return
        server.send_signal(sig)
        sent = time.monotonic()
        try:
            status = server.wait(timeout=GRACE)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
            failures.append(f"{name}, {sig.name}: still running {GRACE} s after the signal")
            return
        took = time.monotonic() - sent
        if status != 0:
            failures.append(f"{name}, {sig.name}: exit {status} (expected 0): "
                            + server.stderr.read().decode(errors="replace"))
        else:
            print(f"{name}, {sig.name}: exit 0 after {took:.2f} s")
    finally:
        for l in listeners:
            l.close()
        shutil.rmtree(work, ignore_errors=True)


def main():
    vpcd, cards = sys.argv[1], sys.argv[2]
    # A FIFO as the image blocks its open, unless the loader refuses it
    # first (exit 1, before any signal), which passes too.
    states = [
        ("retrying a reader that does not listen", retrying, False),
        ("serving its cards", serving, False),
        ("blocked reading a message begun", reading, False),
        ("playing a tap schedule", lambda v, w: playing(v, w, cards), False),
        ("opening a FIFO as its card image", fifo_image, True),
    ]
    for name, make, may_refuse in states:
        for sig in (signal.SIGTERM, signal.SIGINT):
            run(name, lambda w, make=make: make(vpcd, w), sig, may_refuse)
    for f in failures:
        print("FAIL:", f)
    print(f"{10 - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
