#!/usr/bin/env python3
"""What talvo-validator --json printed, as the text lines of the same taps:

    json_lines.py FILE

Each line of FILE must be one JSON object with the fields docs/validator.md
names, in its order and of its types: "time", "serial", "result", "reason"
strings, "change" null or {"value", "before", "after"}, "ms" a whole number.
Printed as the validator's text line says them, ms masked ("ms=N"), so that
they compare with a run without --json; exit status 1 at the first line
that is not so."""
import json
import sys

FIELDS = ["time", "serial", "result", "reason", "change", "ms"]
CHANGE_FIELDS = ["value", "before", "after"]


def whole(value):
    return isinstance(value, int) and not isinstance(value, bool)


def text_line(obj):
    if not isinstance(obj, dict) or list(obj) != FIELDS:
        raise ValueError(f"not an object of the fields {FIELDS}")
    for name in FIELDS[:4]:
        if not isinstance(obj[name], str):
            raise ValueError(f"{name}: not a string")
    change = obj["change"]
    if change is None:
        change_text = "none"
    elif isinstance(change, dict) and list(change) == CHANGE_FIELDS and isinstance(change["value"], str) \
            and whole(change["before"]) and whole(change["after"]):
        change_text = f"{change['value']}:{change['before']}->{change['after']}"
    else:
        raise ValueError(f"change: neither null nor an object of the fields {CHANGE_FIELDS}")
    if not whole(obj["ms"]) or obj["ms"] < 0:
        raise ValueError("ms: not a whole number of milliseconds")
    return (f"{obj['time']} serial={obj['serial']} result={obj['result']} reason={obj['reason']} "
            f"change={change_text} ms=N")


def main(path):
    with open(path, encoding="ascii") as f:
        for n, line in enumerate(f, 1):
            try:
                print(text_line(json.loads(line)))
            except ValueError as e:
                print(f"{path}:{n}: {e}: {line.rstrip()}", file=sys.stderr)
                return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
