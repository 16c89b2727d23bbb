#!/usr/bin/env python3
"""What the validator's layout holds on each card image of a directory (the
tap schedule's save directory), as text to compare:

    card_contents.py DIR

Per image, by file name: the contract (or, on a card of another layout,
its events' bytes), the trips left (counter 1 of SFI 19)
or the stored value balance, and every event of the event log (SFI 08),
newest first: time, station, result, trips left or balance after."""
import datetime
import json
import os
import sys

EPOCH = datetime.datetime(2000, 1, 1)
KINDS = {1: "trips", 2: "season", 3: "stored value"}
RESULTS = {1: "accepted", 2: "already"}


def file_of(image, sfi):
    for f in image["files"]:
        if f["sfi"] == sfi:
            return f
    return None


def day(days):
    return (EPOCH + datetime.timedelta(days=days)).strftime("%Y-%m-%d")


def describe(name, image):
    lines = []
    environment = bytes.fromhex(file_of(image, "07")["records"][0])
    if environment[0] != 1:
        lines.append("%s: serial %s, not the validator's layout" % (name, image["serial"]))
        lines.extend("  event %s" % record for record in file_of(image, "08")["records"])
        return lines
    contract = bytes.fromhex(file_of(image, "09")["records"][0])
    kind = KINDS.get(contract[0], "kind %02X" % contract[0])
    head = "%s: serial %s, %s until %s" % (name, image["serial"], kind,
                                           day(int.from_bytes(contract[1:3], "big")))
    if contract[0] == 1:
        head += ", trips left %d" % file_of(image, "19")["counters"][0]
    elif contract[0] == 3 and "stored_value" in image:
        purse = image["stored_value"]
        head += ", balance %d (SV transaction number %d), fare %d" % (
            purse["balance"], purse["transaction_number"], int.from_bytes(contract[3:5], "big"))
    if image.get("invalidated"):
        head += ", invalidated"
    lines.append(head)
    for record in file_of(image, "08")["records"]:
        event = bytes.fromhex(record)
        if not any(event):
            continue
        when = EPOCH + datetime.timedelta(seconds=int.from_bytes(event[0:4], "big"))
        value = int.from_bytes(event[7:10], "big", signed=True)
        lines.append("  %sZ station %d %s %d" % (
            when.isoformat(), int.from_bytes(event[4:6], "big"),
            RESULTS.get(event[6], "result %02X" % event[6]), value))
    return lines


def main():
    directory = sys.argv[1]
    for name in sorted(os.listdir(directory)):
        with open(os.path.join(directory, name), encoding="utf-8") as f:
            print("\n".join(describe(name, json.load(f))))


if __name__ == "__main__":
    main()
