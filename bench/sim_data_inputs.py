#!/usr/bin/env python3
"""Writes the simulator's large-input cases into DIR, for /usr/bin/time -v:

  DIR/keys.json       a card image of 0.9 MB: one object of 110,991 keys
  DIR/links.txt       a tap schedule of 60,000 lines (about 950 KB), each a
                      path of its own, all of them links to DIR/card.json
  DIR/distinct.txt    the same with 60,000 distinct image files (DIR/d/)

    bench/sim_data_inputs.py DIR [CARD_JSON]

CARD_JSON (default docs/cards/default.json) is the image the schedules name.
Then, with the tool:

    /usr/bin/time -v talvo-calypso --reader sim:card=DIR/keys.json serial
    /usr/bin/time -v talvo-calypso --reader sim:taps=DIR/links.txt serial
"""
import os
import sys

TAPS = 60000
KEYS = 110991


DIGITS = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"


# Keys of three characters, all distinct: the text stays under the 1 MB an
# image may have.
def key(i):
    return DIGITS[i // 3844] + DIGITS[i // 62 % 62] + DIGITS[i % 62]


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    out = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    card = sys.argv[2] if len(sys.argv) == 3 else os.path.join(here, "..", "docs", "cards",
                                                                "default.json")
    os.makedirs(os.path.join(out, "l"), exist_ok=True)
    os.makedirs(os.path.join(out, "d"), exist_ok=True)
    with open(card, "rb") as f:
        image = f.read()
    with open(os.path.join(out, "card.json"), "wb") as f:
        f.write(image)

    with open(os.path.join(out, "keys.json"), "w") as f:
        f.write("{" + ",".join('"%s":0' % key(i) for i in range(KEYS)) + "}\n")

    with open(os.path.join(out, "links.txt"), "w") as links, \
            open(os.path.join(out, "distinct.txt"), "w") as distinct:
        for i in range(TAPS):
            name = "%05d" % i
            link = os.path.join(out, "l", name)
            if not os.path.lexists(link):
                os.symlink(os.path.join("..", "card.json"), link)
            with open(os.path.join(out, "d", name), "wb") as f:
                f.write(image)
            links.write("l/%s 1ms 1ms\n" % name)
            distinct.write("d/%s 1ms 1ms\n" % name)


if __name__ == "__main__":
    main()
