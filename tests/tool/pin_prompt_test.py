#!/usr/bin/env python3
"""The PIN prompt on a terminal: echo is off while it waits, and a Ctrl-C
there ends the tool with the terminal's echo back on.

    pin_prompt_test.py TOOL CARD_IMAGE
"""
import os
import pty
import signal
import sys
import termios
import time


def echo_on(fd):
    return bool(termios.tcgetattr(fd)[3] & termios.ECHO)


def main():
    tool, image = sys.argv[1], sys.argv[2]
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(tool, [tool, "--reader", "sim:card=" + image, "pin", "verify"])
    seen = b""
    deadline = time.monotonic() + 10
    while b"PIN" not in seen and time.monotonic() < deadline:
        try:
            seen += os.read(fd, 1024)
        except OSError:
            break
    failures = []
    if b"PIN" not in seen:
        failures.append("no prompt: %r" % seen)
    elif echo_on(fd):
        failures.append("echo is on at the prompt")
    os.write(fd, b"\x03")  # Ctrl-C: SIGINT from the terminal
    _, status = os.waitpid(pid, 0)
    if not (os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal.SIGINT):
        failures.append("not ended by SIGINT (status %d)" % status)
    if not echo_on(fd):
        failures.append("echo still off after Ctrl-C at the prompt")
    for f in failures:
        print("FAIL:", f)
    print("PIN prompt: all passed" if not failures else "%d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
