#!/usr/bin/env python3
"""talvo-validator --help against the options table of docs/validator.md:

    help_lists_docs.py HELP_TEXT VALIDATOR_MD

Each option of the table is in the help and each option of the help in the
table; each reader form that the table's --reader row lists (its `code`
spans after "takes:") is in the help's --reader text. Says each one that is
missing; exit status 1 when one is."""
import re
import sys


def table_rows(doc):
    """The first cells and the last cells of the options table's rows."""
    rows = {}
    in_options = False
    for line in doc.split("\n"):
        if line.startswith("## "):
            in_options = line.strip() == "## Options"
        elif in_options and line.startswith("| `--"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            rows[cells[0].strip("`").split()[0]] = cells[-1]
    return rows


def main(help_path, doc_path):
    with open(help_path, encoding="utf-8") as f:
        help_text = f.read()
    with open(doc_path, encoding="utf-8") as f:
        rows = table_rows(f.read())
    problems = []
    help_options = set(re.findall(r"^  (--[a-z-]+)", help_text, re.M))
    for option in sorted(set(rows) - help_options):
        problems.append(f"{option}: in the docs' options table, not in --help")
    for option in sorted(help_options - set(rows)):
        problems.append(f"{option}: in --help, not in the docs' options table")
    # The --reader entry of the help: its lines up to the next option.
    m = re.search(r"^  --reader .*?(?=^  --)", help_text, re.M | re.S)
    reader_help = " ".join(m.group(0).split()) if m else ""
    reader_row = rows.get("--reader", "")
    forms = re.findall(r"`([^`]+)`", reader_row.partition("takes:")[2])
    if not forms:
        problems.append("--reader: the docs' row lists no reader forms after \"takes:\"")
    for form in forms:
        if not re.search(r"(?<![\w:=;])" + re.escape(form) + r"(?![\w:=;])", reader_help):
            problems.append(f"--reader: {form}: in the docs' table, not in --help")
    for p in problems:
        print(f"FAIL: {p}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
