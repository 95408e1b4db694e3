#!/usr/bin/python3
"""Writes a log in the scanning control's format: CR LF lines of a timestamp, a source number
and a description, 30 to 120 characters long.   gen_log.py LINES OUT"""
import random
import sys

WORDS = ("Scanner ready", "Feeder started", "Item", "pocket", "MICR", "read", "IQA test",
         "image", "front", "rear", "skew", "passed", "failed", "Transport", "status", "0x1F",
         "Document jam cleared", "endorsement", "line", "set", "OCR", "confidence")


def main():
    lines = int(sys.argv[1])
    rng = random.Random(7)
    with open(sys.argv[2], "wb", buffering=1 << 20) as out:
        ms = 0
        batch = []
        for i in range(lines):
            ms += rng.randint(1, 40)
            stamp = "%02d:%02d:%02d.%03d" % (ms // 3600000 % 24, ms // 60000 % 60, ms // 1000 % 60, ms % 1000)
            text = " ".join(rng.choice(WORDS) for _ in range(rng.randint(2, 14)))
            line = "%s %d Item %d %s" % (stamp, rng.randint(1, 3), i, text)
            batch.append(line[:120])
            if len(batch) == 10000:
                out.write(("\r\n".join(batch) + "\r\n").encode())
                batch = []
        if batch:
            out.write(("\r\n".join(batch) + "\r\n").encode())


if __name__ == "__main__":
    main()
