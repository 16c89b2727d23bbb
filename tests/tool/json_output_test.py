#!/usr/bin/env python3
"""talvo-calypso --json on the simulated reader: each command's document
parsed and checked, field by field, against the card image it ran on (the
docs' cards), and against the same run's text; a command that fails says
on standard error what it says without --json, exits as it does, and
writes nothing on standard output.

    json_output_test.py TOOL CARDS_DIR
"""
import copy
import json
import os
import re
import subprocess
import sys
import tempfile
import unittest

TOOL = None
CARDS = None
SAM_ATR = "3B3F9600805A0080C120000012345678829000"
HEX = re.compile(r"^([0-9A-F]{2})*$")


def run(*args, timeout=20):
    return subprocess.run([TOOL, *args], capture_output=True, text=True, timeout=timeout)


def image(name):
    with open(os.path.join(CARDS, name), encoding="utf-8") as f:
        return json.load(f)


def file_of(card, sfi):
    return next(f for f in card["files"] if f["sfi"] == sfi)


def packed(text):
    """ "00 00 C4" as the text shows bytes, packed as the documents hold them."""
    return text.replace(" ", "")


class JsonCase(unittest.TestCase):
    def document(self, *args):
        """The one document of a run that succeeds: one line, parsed."""
        result = run(*args, "--json")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        return json.loads(lines[0])

    def text(self, *args):
        result = run(*args)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout

    def assertHex(self, value, size=None):
        self.assertIsInstance(value, str)
        self.assertRegex(value, HEX)
        if size is not None:
            self.assertEqual(len(value), 2 * size, value)


class Serial(JsonCase):
    def test_serial_and_application_of_each_card(self):
        for name in ("default.json", "revision3.json", "stored-value.json", "revision2.json"):
            with self.subTest(card=name):
                card = image(name)
                doc = self.document("--reader", "sim:card=" + os.path.join(CARDS, name), "serial")
                self.assertEqual(list(doc), ["serial", "application"])
                self.assertEqual(doc["serial"], card["serial"])
                app = doc["application"]
                self.assertEqual(list(app), ["aid", "startup", "revision", "application_type"])
                self.assertEqual(app["aid"], card["aid"])
                self.assertEqual(app["startup"], card["startup"])
                self.assertEqual(app["revision"], card["revision"])
                self.assertEqual(app["application_type"], card["startup"][4:6])


class Read(JsonCase):
    def test_every_record_of_the_default_card(self):
        card = image("default.json")
        for f in card["files"]:
            for n, data in enumerate(f.get("records", []), 1):
                with self.subTest(sfi=f["sfi"], record=n):
                    doc = self.document("read", f["sfi"], str(n))
                    self.assertEqual(doc, {"sfi": f["sfi"], "records": [
                        {"record": n, "data": data, "sw": "9000"}]})

    def test_all_records_of_a_file(self):
        records = file_of(image("default.json"), "08")["records"]
        doc = self.document("read", "08", "all")
        self.assertEqual(doc, {"sfi": "08", "records": [
            {"record": n, "data": data, "sw": "9000"} for n, data in enumerate(records, 1)]})

    def test_the_same_bytes_as_the_text(self):
        doc = self.document("read", "19", "1")
        text = self.text("read", "19", "1")
        self.assertEqual(doc["records"][0]["data"], packed(text.split("  SW")[0]))
        # Counters: 3 bytes each, counter 1 first.
        counters = image("default.json")["files"][3]["counters"]
        data = bytes.fromhex(doc["records"][0]["data"])
        self.assertEqual([int.from_bytes(data[i:i + 3], "big") for i in range(0, 27, 3)], counters)


class Dump(JsonCase):
    def test_the_card_image_it_was_read_from(self):
        for name in ("default.json", "revision3.json", "stored-value.json",
                     "stored-value-rev2.json", "revision2.json"):
            with self.subTest(card=name):
                card = image(name)
                doc = self.document("--reader", "sim:card=" + os.path.join(CARDS, name), "dump")
                for key in ("serial", "revision", "aid", "startup", "transaction_counter",
                            "invalidated", "keys"):
                    self.assertEqual(doc[key], card[key], key)
                self.assertHex(doc["df_lid"], 2)
                self.assertEqual([f["sfi"] for f in doc["files"]],
                                 [f["sfi"] for f in card["files"]])
                for got, want in zip(doc["files"], card["files"]):
                    self.assertEqual(got["state"], "read")
                    for key in ("lid", "type", "access"):
                        self.assertEqual(got[key], want[key], (want["sfi"], key))
                    if want["type"] == "binary":
                        self.assertEqual(got["size"], want["size"])
                        self.assertEqual(got["data"], want["data"])
                        continue
                    self.assertEqual(got["record_size"], want["record_size"])
                    if "records" in want:
                        self.assertEqual(got["records"], want["records"])
                        self.assertEqual(got["record_count"], len(want["records"]))
                    else:
                        self.assertEqual(got["counters"], want["counters"])

    def test_the_same_content_as_the_tree(self):
        doc = self.document("dump")
        tree = self.text("dump").splitlines()
        self.assertEqual(tree[0], "card %s  revision %d  AID %s  startup %s" % (
            doc["serial"], doc["revision"], doc["aid"], doc["startup"]))
        self.assertTrue(tree[1].startswith("transaction counter %d  keys 1: KIF %s KVC %s" % (
            doc["transaction_counter"], doc["keys"]["1"]["kif"], doc["keys"]["1"]["kvc"])))
        self.assertEqual(tree[2], "DF " + doc["df_lid"])
        records = [line.split()[-1] for line in tree if re.match(r"^[|` ]   [|`]-- \d+  ", line)]
        told = []
        for f in doc["files"]:
            told += f.get("records", []) + [str(c) for c in f.get("counters", [])]
        self.assertEqual(records, told)


class StoredValue(JsonCase):
    def test_purse_and_empty_logs(self):
        card = image("stored-value.json")
        doc = self.document("--reader", "sim:card=" + os.path.join(CARDS, "stored-value.json"),
                            "sv")
        self.assertEqual(list(doc), ["serial", "balance", "transaction_number", "load_kvc",
                                     "debit_kvc", "reload_log", "debit_log"])
        self.assertEqual(doc["serial"], card["serial"])
        self.assertEqual(doc["balance"], card["stored_value"]["balance"])
        self.assertEqual(doc["transaction_number"], card["stored_value"]["transaction_number"])
        self.assertEqual(doc["load_kvc"], card["keys"]["2"]["kvc"])
        self.assertEqual(doc["debit_kvc"], card["keys"]["3"]["kvc"])
        for key, sfi in (("reload_log", "14"), ("debit_log", "15")):
            self.assertEqual(doc[key], [{"record": n, "data": data, "entry": None}
                                        for n, data in enumerate(file_of(card, sfi)["records"], 1)])

    def test_log_entries_named(self):
        card = image("stored-value.json")
        # A reload of 500 to 1500 and a debit of 120 to 880, as a card logs
        # them.
        reload = "1122" "00" "79" "00" "0005DC" "0001F4" "3344" "12345678" "000002" "0002"
        debit = "FF88" "1234" "5678" "79" "12345678" "000003" "000370" "0003"
        file_of(card, "14")["records"][0] = reload.ljust(58, "0")
        file_of(card, "15")["records"][1] = debit.ljust(58, "0")
        with tempfile.TemporaryDirectory() as work:
            path = os.path.join(work, "logged.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(card, f)
            doc = self.document("--reader", "sim:card=" + path, "sv")
            text = self.text("--reader", "sim:card=" + path, "sv")
        self.assertEqual(doc["reload_log"][0]["entry"], {
            "date": "1122", "time": "3344", "amount": 500, "balance": 1500, "kvc": "79",
            "sam": "12345678", "sam_transaction_number": 2, "sv_transaction_number": 2})
        self.assertEqual(doc["debit_log"][1]["entry"], {
            "date": "1234", "time": "5678", "amount": -120, "balance": 880, "kvc": "79",
            "sam": "12345678", "sam_transaction_number": 3, "sv_transaction_number": 3})
        self.assertIsNone(doc["debit_log"][0]["entry"])
        self.assertEqual(doc["debit_log"][1]["data"], debit.ljust(58, "0"))
        # The text tells the same entries.
        self.assertIn("   1: date 1122, time 3344, amount +500, balance 1500, KVC 79, SAM 12345678, "
                      "SAM transaction number 2, SV transaction number 2\n", text)
        self.assertIn("   2: date 1234, time 5678, amount -120, balance 880, KVC 79, SAM 12345678, "
                      "SAM transaction number 3, SV transaction number 3\n", text)


class Session(JsonCase):
    ARGS = ("session", "--open-read", "9:1", "--read", "8:1", "--update", "9:2:0102",
            "--read", "9:2", "--append", "8:0A0B")

    def test_steps_named(self):
        card = image("default.json")
        doc = self.document(*self.ARGS)
        self.assertEqual(list(doc), ["sam_atr", "serial", "sam_challenge", "open", "digest",
                                     "commands", "close"])
        self.assertEqual(doc["sam_atr"], SAM_ATR)
        self.assertEqual(doc["serial"], card["serial"])
        self.assertHex(doc["sam_challenge"], 4)
        self.assertEqual(doc["open"]["key_index"], 3)
        self.assertHex(doc["open"]["card_challenge"], 4)
        self.assertIs(doc["open"]["last_session_ratified"], True)
        self.assertEqual(doc["open"]["record"], file_of(card, "09")["records"][0])
        self.assertEqual(doc["digest"], {"key_id": "30", "key_version": "79"})
        written = "0102".ljust(58, "0")
        self.assertEqual(doc["commands"], [
            {"command": "read", "sfi": "08", "record": 1,
             "data": file_of(card, "08")["records"][0], "sw": "9000"},
            {"command": "update", "sfi": "09", "record": 2, "data": written, "sw": "9000"},
            {"command": "read", "sfi": "09", "record": 2, "data": written, "sw": "9000"},
            {"command": "append", "sfi": "08", "data": "0A0B".ljust(58, "0"), "sw": "9000"},
        ])
        self.assertEqual(list(doc["close"]), ["sam_signature", "card_signature"])

    def test_counters_with_the_values_the_card_told(self):
        # Revision 3 answers the new value at once; revision 2 with the close.
        for name, change, counter, amount, sw in (("revision3.json", "decrease", 1, 5, "9000"),
                                                  ("default.json", "increase", 2, 7, "6200")):
            with self.subTest(card=name):
                before = file_of(image(name), "19")["counters"][counter - 1]
                after = before + amount if change == "increase" else before - amount
                doc = self.document("--reader", "sim:card=" + os.path.join(CARDS, name),
                                    "session", "--" + change, f"19:{counter}:{amount}")
                self.assertEqual(doc["commands"], [
                    {"command": change, "sfi": "19", "counter": counter, "amount": amount,
                     "value": after, "sw": sw}])

    def test_the_same_values_as_the_text(self):
        doc = self.document(*self.ARGS)
        text = self.text(*self.ARGS)
        challenge = re.search(r"SAM challenge ([0-9A-F ]+)\n", text).group(1)
        self.assertEqual(doc["sam_challenge"], packed(challenge))
        card_challenge = re.search(r"card challenge ([0-9A-F ]+),", text).group(1)
        self.assertEqual(doc["open"]["card_challenge"], packed(card_challenge))
        close = re.search(r"SAM signature ([0-9A-F ]+), card signature ([0-9A-F ]+),", text)
        self.assertEqual(doc["close"], {"sam_signature": packed(close.group(1)),
                                        "card_signature": packed(close.group(2))})

    def test_a_debit_conserves_the_purse(self):
        card = image("stored-value.json")
        reader = "sim:card=" + os.path.join(CARDS, "stored-value.json")
        doc = self.document("--reader", reader, "session", "--sv-debit", "120", "--read", "8:1")
        balance = card["stored_value"]["balance"]
        debit = doc["sv_debit"]
        self.assertEqual(list(debit), ["amount", "balance_before", "balance",
                                       "transaction_number", "signature"])
        self.assertEqual(debit["amount"], 120)
        self.assertEqual(debit["balance_before"], balance)
        self.assertEqual(debit["balance_before"] - debit["balance"], debit["amount"])
        self.assertEqual(debit["transaction_number"], card["stored_value"]["transaction_number"])
        self.assertHex(debit["signature"], 3)
        self.assertIsNone(doc["open"]["record"])
        self.assertEqual(doc["commands"], [{"command": "read", "sfi": "08", "record": 1,
                                            "data": file_of(card, "08")["records"][0],
                                            "sw": "9000"}])
        text = self.text("--reader", reader, "session", "--sv-debit", "120", "--read", "8:1")
        self.assertIn("Debited 120: balance %d -> %d, SV signature %s checked" % (
            balance, debit["balance"], " ".join(re.findall("..", debit["signature"]))), text)

    def test_the_pin_verified(self):
        card = image("pin.json")
        doc = self.document("--reader", "sim:card=" + os.path.join(CARDS, "pin.json"), "session",
                            "--pin", "1234", "--read", "7:1")
        self.assertIs(doc["pin_verified"], True)
        self.assertEqual(doc["commands"][0]["data"], file_of(card, "07")["records"][0])


class Watch(JsonCase):
    def test_one_object_a_line(self):
        default, revision3 = image("default.json"), image("revision3.json")
        with tempfile.TemporaryDirectory() as work:
            taps = os.path.join(work, "taps.txt")
            with open(taps, "w", encoding="utf-8") as f:
                f.write("%s 1apdus 300ms\n%s 1apdus 300ms\n" % (
                    os.path.join(CARDS, "default.json"), os.path.join(CARDS, "revision3.json")))
            result = subprocess.run(["timeout", "--preserve-status", "-s", "INT", "3", TOOL,
                                     "watch", "--reader", "sim:taps=" + taps, "--json"],
                                    capture_output=True, text=True, timeout=20)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        events = [json.loads(line) for line in result.stdout.splitlines()]
        for event in events:
            self.assertRegex(event["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
            self.assertEqual(event["reader"], "sim")
        self.assertEqual([{k: v for k, v in e.items() if k != "time"} for e in events], [
            {"reader": "sim", "event": "found"},
            {"reader": "sim", "event": "card_present", "serial": default["serial"]},
            {"reader": "sim", "event": "card_removed"},
            {"reader": "sim", "event": "card_arrived", "serial": revision3["serial"]},
            {"reader": "sim", "event": "card_removed"},
        ])


class Failures(unittest.TestCase):
    """The same message, exit code and nothing on standard output."""

    CASES = [
        ("serial", "--sim-fail-call", "5:TALVOLINK_E_CARD_GONE"),
        ("read", "9", "9"),
        ("readers", "sim"),
        ("dump", "--sim-remove-after", "3"),
        ("dump", "--sim-force-sw", "card:94:B2:6982"),
        ("sv",),
        ("session", "--append", "9:01"),
        ("session", "--sim-force-sw", "sam:94:84:6985"),
        ("--reader", "sim:card=" + os.path.join("no", "such.json"), "watch"),
    ]

    def test_no_document_on_failure(self):
        for args in self.CASES:
            with self.subTest(args=" ".join(args)):
                text = run(*args)
                doc = run(*args, "--json")
                self.assertNotEqual(text.returncode, 0)
                self.assertEqual(doc.returncode, text.returncode)
                self.assertNotEqual(doc.stderr, "")
                self.assertEqual(doc.stderr, text.stderr)
                self.assertEqual(doc.stdout, "")

    def test_a_usage_error_as_without(self):
        text = run("read", "1F", "1")
        doc = run("read", "1F", "1", "--json")
        self.assertEqual((doc.returncode, doc.stderr, doc.stdout), (2, text.stderr, ""))


if __name__ == "__main__":
    TOOL, CARDS = sys.argv[1], os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1], verbosity=2)
