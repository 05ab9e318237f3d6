#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (see ReceiveDriver.h and
CalculatorDriver.h for what the bytes mean). Run from anywhere; rewrites
corpus/receive and corpus/calculator beside this script."""
import pathlib

HERE = pathlib.Path(__file__).resolve().parent
PROMPT = b"\r\nVKR>"


def line(keyword, value):
    return keyword.ljust(20).encode("latin-1") + value + b"\r\n"


def reply(values=None, empty_line=True):
    fields = {
        "Unit": b"TYPE-1", "Serial Number": b"123456", "Software Version": b"1.2.3",
        "Article Number": b"1234-5678", "Uptime": b"86400",
        "DIP-Settings": b"10010000 00000011 ", "CO/CPE": b"CPE", "DSL Link State": b"Up",
        "DSL Data Rate": b"5760", "DSL Noise Margin": b"12.5 dB", "DSL Negotiations": b"3",
        "DSL Link Uptime": b"3600", "ETH Speed": b"1", "ETH Duplex": b"1",
        "ETH Link Status": b"1 ", "LFF Enabled": b"1", "LFF Active": b"0",
    }
    fields.update(values or {})
    text = b"".join(line(k, v) for k, v in fields.items())
    return text + (b"\r\n" if empty_line else b"") + PROMPT


def short_reply():
    """The fields the trends sample and nothing else: the cheapest reply a
    history can fill up with."""
    text = line("DSL Noise Margin", b"9.5 dB") + line("ETH Link Status", b"1")
    return text + line("LFF Active", b"1") + b"\r\n" + PROMPT


def arrive(data, chunk):
    out = b""
    for i in range(0, len(data), chunk):
        piece = data[i:i + chunk]
        out += bytes([0, len(piece)]) + piece
    return out


TICK = bytes([3])


def flood(kib):
    return bytes([5, kib])


def rounds(n):
    return bytes([6, n])


def fail(data):
    return bytes([4, len(data)]) + data


def other(data):
    return bytes([7, len(data)]) + data


RECEIVE = {
    "clean-reply": arrive(reply(), 200) + TICK + arrive(reply(), 7) + TICK,
    "echoed-reply": arrive(b"DIAG\r\n" + reply(), 7) + TICK + arrive(b"DIAG\r" + reply(), 64) + TICK,
    "no-empty-line": arrive(reply(empty_line=False), 50) + TICK,
    "bare-prompt": arrive(PROMPT * 3, 18) + TICK + arrive(PROMPT + reply(), 100) + TICK,
    "latin1": arrive(reply({"Unit": b"G\xe9r\xe4t \xb0\xff", "DSL Noise Margin": b"\xb112,5 dB",
                            "CO/CPE": b"\xc7PE"}), 120) + TICK,
    "flood-then-reply": arrive(b"\x01noise\xfe", 7) + flood(70) + arrive(reply(), 33) + TICK,
    "failing-input": arrive(reply()[:90], 90) + fail(reply()[90:200]) + arrive(reply(), 150) + TICK,
    "other-event": other(reply()[:120]) + arrive(reply()[120:], 200) + TICK,
    "full-histories": arrive(short_reply(), 250) + TICK + rounds(160),
    "histories-past-a-break": arrive(short_reply(), 250) + rounds(10) + fail(b"")
    + arrive(short_reply(), 250) + rounds(150),
    # A unit that identified and then babbles: escapes in its texts, numbers
    # no unit can mean.
    "babbling-unit": arrive(reply({"Serial Number": b"\x1b[2J\x1b]0;owned\x07A0042",
                                   "Unit": b"\x9b31m\x7f\x00", "Uptime": b"-5",
                                   "DSL Noise Margin": b"-1" + b"0" * 308 + b" dB",
                                   "DSL Data Rate": b"1" + b"0" * 308, "DSL Negotiations": b"-1",
                                   "DSL Link Uptime": b"9" * 400}), 200) + TICK,
}

CALCULATOR = {
    "length-3000": b"L000" + b"3000",
    "rate-2000": b"R000" + b"2000",
    "rate-above-max": b"R120" + b"99999",
    "length-spaces": b"L511" + b"  42 7",
    "length-empty": b"L220",
    "rate-letter": b"R300" + b"12a",
    "length-long": b"L410" + b"9" * 30,
}


def write(folder, seeds):
    target = HERE / "corpus" / folder
    target.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (target / name).write_bytes(data)


write("receive", RECEIVE)
write("calculator", CALCULATOR)
