#!/usr/bin/env python3
"""scripts/docs-check on the sections that scripts/bench-report writes: one
document as the script writes it passes; one with each fault gets exactly
the problems expected.

    tests/docs/report_sections_test.py
"""
import os
import subprocess
import sys
import tempfile
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "docs-check")

GOOD = """\
    # Figures

    ```console
    $ echo library 5
    library 5
    ```

    <!-- bench-report: begin instructions -->
    Measured with `make bench-report` on commit `0123abc` (with uncommitted changes), 2027-01-05.

    | what | command | library | simulator (driver) |
    |---|---|--:|--:|
    | a session | `echo library 5` | 5 | 97,993 |
    <!-- bench-report: end instructions -->

    <!-- bench-report: begin timings -->
    Measured with `talvo_bench` on commit `0123abcdef`, 2027-01-05.

    | call | ns |
    |---|--:|
    | one | 3.0 |
    <!-- bench-report: end timings -->
"""

BAD = """\
    # Figures

    ```console
    $ echo library 5
    library 5
    ```

    <!-- bench-report: begin instructions -->
    Measured with `make bench-report` on commit `0123abc`, 2027-01-05.

    | what | command | library | simulator (driver) |
    |---|---|--:|--:|
    | a session | `echo library 5` | 6 | 97,993 |
    | a cell short | `true` | 1 |
    <!-- bench-report: end instructions -->

    <!-- bench-report: begin timings -->
    | call | ns |
    |---|--:|
    <!-- bench-report: end timings -->

    <!-- bench-report: begin speed -->

    <!-- bench-report: end validator -->

    <!-- bench-report: begin validator -->
    Measured with `bench/validator_bench.sh build/bench` on commit `0123abc`, 2027-01-05.

    | a | b |
    | - | - |
"""

EXPECTED_BAD = [
    "{doc}:13: bench-report: library 6 for echo library 5, the console block shows 5",
    "{doc}:14: bench-report: 3 cells, the header has 4",
    "{doc}:18: bench-report: section timings does not start with \"Measured with `COMMAND` on commit `HASH`, "
    "YYYY-MM-DD.\" (run make bench-report)",
    "{doc}:22: bench-report: begin speed: not begin or end of instructions, timings, validator",
    "{doc}:24: bench-report: end validator without its begin",
    "{doc}:26: bench-report: section validator not ended",
]


def check(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(textwrap.dedent(text))
    p = subprocess.run([CHECK, directory, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout.strip().split("\n"), os.path.relpath(path, ROOT)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as directory:
        rc, out, _ = check(directory, "good.md", GOOD)
        if rc != 0:
            failures.append("good.md: exit %d:\n%s" % (rc, "\n".join(out)))
        rc, out, doc = check(directory, "bad.md", BAD)
        problems = [line for line in out if not line.startswith("docs-check:")]
        expected = [e.format(doc=doc) for e in EXPECTED_BAD]
        if rc != 1 or problems != expected:
            failures.append("bad.md: exit %d, printed:\n%s\nexpected:\n%s" % (rc, "\n".join(out), "\n".join(expected)))
    for f in failures:
        print(f)
    print("report sections: %s" % ("FAILED" if failures else "as expected"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
