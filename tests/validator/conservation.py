#!/usr/bin/env python3
"""Conservation of the validator's money: a queue of cards at the edges of
their balances, fares and trips, each pulled after every APDU of its tap in
turn, then tapped again; what each card lost must be what the lines said.

    conservation.py schedule CARDS DIR STAY GAP
        writes DIR/images/*.json (from the images of CARDS/validator), the
        schedule DIR/queue.txt (its cards saved to DIR/saved as they leave)
        and prints the number of taps;
    conservation.py check DIR STDOUT
        checks the validator's lines against the saved cards: per card, the
        printed changes chain from what it held to what it holds, and the
        tap that was not cut gives the decision of its case.

One card per case and cut: the tap cut after n APDUs (n from 1 to the APDUs
its uncut tap sends), then one that stays STAY, each followed by GAP."""
import json
import os
import re
import sys

# name, image, balance or trips, fare (stored value), APDUs of the uncut tap,
# its result and reason.
CASES = [
    ("sv-fare-1", "stored-value", 1000, 1, 9, "accepted stored-value"),
    ("sv-fare-32767-max", "stored-value", 8388607, 32767, 9, "accepted stored-value"),
    ("sv-fare-32768", "stored-value", 100000, 32768, 3, "refused bad-fare"),
    ("sv-fare-40000", "stored-value", 100000, 40000, 3, "refused bad-fare"),
    ("sv-fare-65535", "stored-value", 100000, 65535, 3, "refused bad-fare"),
    ("sv-fare-0", "stored-value", 1000, 0, 3, "refused bad-fare"),
    ("sv-fare-is-balance", "stored-value", 120, 120, 9, "accepted stored-value"),
    ("sv-fare-above-balance", "stored-value", 120, 121, 5, "refused no-funds"),
    ("sv-empty", "stored-value", 0, 1, 5, "refused no-funds"),
    ("sv-min", "stored-value", -8388608, 1, 5, "refused no-funds"),
    ("sv3-fare-is-balance", "stored-value-rev3", 32767, 32767, 10, "accepted stored-value"),
    ("sv3-fare-above-balance", "stored-value-rev3", 32766, 32767, 6, "refused no-funds"),
    ("trips-10", "trips", 10, None, 9, "accepted trips"),
    ("trips-none", "trips", 0, None, 5, "refused no-trips"),
    ("trips3-last", "revision3", 1, None, 9, "accepted trips"),
    ("trips3-max", "revision3", 0xFFFFFF, None, 9, "accepted trips"),
]

LINE = re.compile(r"^\S+ serial=([0-9A-F]{16}) result=(\S+) reason=(\S+) change=(\S+) ms=\d+$")
CHANGE = re.compile(r"^(trips|balance):(-?\d+)->(-?\d+)$")


def cards():
    """(file name, case, cut) of each card, in the queue's order."""
    for name, _, _, _, apdus, _ in CASES:
        for cut in range(1, apdus + 1):
            yield "%s.cut%d.json" % (name, cut), name, cut


def case(name):
    return next(c for c in CASES if c[0] == name)


def serial(index):
    return "%016X" % (0x20000000 + index)


def make_image(template, value, fare, index):
    image = json.loads(json.dumps(template))
    image["serial"] = serial(index)
    for f in image["files"]:
        if f["sfi"] == "19":
            f["counters"][0] = value if fare is None else 0
        if f["sfi"] == "09" and fare is not None:
            record = bytearray.fromhex(f["records"][0])
            record[3:5] = fare.to_bytes(2, "big")
            f["records"][0] = record.hex().upper()
    if fare is not None:
        image["stored_value"]["balance"] = value
    return image


def value_of(image):
    if "stored_value" in image:
        return image["stored_value"]["balance"]
    return next(f for f in image["files"] if f["sfi"] == "19")["counters"][0]


def schedule(cards_dir, out, stay, gap):
    os.makedirs(os.path.join(out, "images"), exist_ok=True)
    os.makedirs(os.path.join(out, "saved"), exist_ok=True)
    templates = {}
    lines = ["save saved"]
    for index, (file_name, name, cut) in enumerate(cards()):
        _, template, value, fare, _, _ = case(name)
        if template not in templates:
            with open(os.path.join(cards_dir, "validator", template + ".json"), encoding="utf-8") as f:
                templates[template] = json.load(f)
        with open(os.path.join(out, "images", file_name), "w", encoding="utf-8") as f:
            json.dump(make_image(templates[template], value, fare, index), f, indent=2)
        lines.append("images/%s %dapdus %s" % (file_name, cut, gap))
        lines.append("images/%s %s %s" % (file_name, stay, gap))
    with open(os.path.join(out, "queue.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    print(len(lines) - 1)


def check(out, stdout):
    with open(stdout, encoding="utf-8") as f:
        lines = f.read().splitlines()
    taps = [(i, c, tap) for i, c in enumerate(cards()) for tap in ("cut", "stay")]
    problems = []
    if len(lines) != len(taps):
        problems.append("%d lines for %d taps" % (len(lines), len(taps)))
    held = {file_name: case(name)[2] for file_name, name, _ in cards()}
    for line, (index, (file_name, name, cut), tap) in zip(lines, taps):
        m = LINE.match(line)
        if m is None:
            problems.append("%s (%s): not a line: %r" % (file_name, tap, line))
            continue
        got_serial, result, reason, change = m.groups()
        if got_serial not in (serial(index), "0" * 16):
            problems.append("%s (%s): serial %s: %s" % (file_name, tap, got_serial, line))
        apdus, expected = case(name)[4], case(name)[5]
        if tap == "cut" and cut == apdus and "%s %s" % (result, reason) != expected:
            problems.append("%s (not cut): %s %s, %s expected: %s" % (file_name, result, reason,
                                                                     expected, line))
        if change == "none":
            continue
        c = CHANGE.match(change)
        if c is None or result != "accepted":
            problems.append("%s (%s): %s" % (file_name, tap, line))
            continue
        before, after = int(c.group(2)), int(c.group(3))
        if before != held[file_name] or after >= before:
            problems.append("%s (%s): the card held %d: %s" % (file_name, tap, held[file_name],
                                                              line))
        held[file_name] = after
    lost = {"cents": 0, "trips": 0}
    for file_name, name, _ in cards():
        with open(os.path.join(out, "saved", file_name), encoding="utf-8") as f:
            now = value_of(json.load(f))
        lost["trips" if case(name)[3] is None else "cents"] += case(name)[2] - now
        if now != held[file_name]:
            problems.append("%s: holds %d, the lines say %d" % (file_name, now, held[file_name]))
    for p in problems:
        print("FAIL: " + p)
    print("%d taps on %d cards, %d cents and %d trips taken in all, %d problems" % (
        len(lines), len(list(cards())), lost["cents"], lost["trips"], len(problems)))
    return 1 if problems else 0


def main():
    if sys.argv[1] == "schedule":
        schedule(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5])
        return 0
    return check(sys.argv[2], sys.argv[3])


if __name__ == "__main__":
    sys.exit(main())
