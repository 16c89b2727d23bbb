#!/usr/bin/env python3
"""Every test of a build has a short name, as ctest and GoogleTest print it.

    test_names_test.py CTEST BUILD_DIR

ctest pads each of its lines to the longest name, so one long name widens
them all. A parameterised case is named by its name generator
(gtest_discover_tests with NO_PRETTY_VALUES), and GoogleTest prints its
value with PrintTo when it fails. Fails on a ctest name longer than
MAX_NAME, one holding "GetParam()" or ending in a bare index (a case with
no name), and on a case whose value GoogleTest would print as raw bytes
("N-byte object <...>").
"""
import json
import os
import re
import subprocess
import sys

MAX_NAME = 120


def main():
    ctest, build = sys.argv[1], sys.argv[2]
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    problems = []
    programs = set()
    for test in tests:
        name = test["name"]
        if len(name) > MAX_NAME:
            problems.append(f"{name}: {len(name)} characters, more than {MAX_NAME}")
        if "GetParam()" in name:
            problems.append(f"{name}: named by its value (NO_PRETTY_VALUES missing)")
        elif re.search(r"/\d+$", name) and "." in name:
            problems.append(f"{name}: a parameterised case without a name")
        # The GoogleTest program: the word before its --gtest_filter (a
        # wrapper such as with_pcscd.sh may come first).
        command = test.get("command", [])
        for i, word in enumerate(command[1:], 1):
            if word.startswith("--gtest_filter="):
                programs.add(command[i - 1])
                break
    for program in sorted(programs):
        listed = subprocess.run([program, "--gtest_list_tests"], capture_output=True, text=True,
                                cwd=os.path.dirname(program), timeout=60)
        for line in listed.stdout.splitlines():
            if re.search(r"GetParam\(\) = \d+-byte object <", line):
                problems.append(f"{os.path.basename(program)}: {line.strip()[:100]}...: "
                                "its value printed as bytes (no PrintTo)")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} problem(s) in the names of {len(tests)} tests")
        return 1
    print(f"{len(tests)} tests, {len(programs)} GoogleTest programs: every name short and its own")
    return 0


if __name__ == "__main__":
    sys.exit(main())
