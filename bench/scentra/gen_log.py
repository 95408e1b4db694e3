#!/usr/bin/python3
"""Writes a log in the scanning control's format for the viewer's benchmark:
   gen_log.py LINES OUT [--long-line]
Lines of a timestamp, a source number (1 to 3) and a description of 3 to 12 words, CR LF ended,
36 to about 110 characters long. Only the oldest entry holds the word "oldest-entry-marker".
With --long-line the line in the middle is made 1,000 characters longer (a hex dump, as a real
log holds now and then); every other line is the same as without it."""
import random
import sys

WORDS = ("Scanner", "ready", "item", "fed", "pocket", "MICR", "read", "error", "retry", "image",
         "front", "rear", "IQA", "test", "passed", "failed", "skew", "darkness", "threshold", "jam",
         "transport", "started", "stopped", "endorsement", "line", "set", "OCR", "text",
         "document", "length", "width", "compression", "TIFF", "JPEG")
HEX_DUMP = " " + "".join("%02X" % (i % 256) for i in range(500))[:999]


def main():
    lines = int(sys.argv[1])
    long_at = lines // 2 if "--long-line" in sys.argv[3:] else -1
    rng = random.Random(11)
    with open(sys.argv[2], "wb", buffering=1 << 20) as out:
        batch = []
        ms = 0
        for i in range(lines):
            ms += rng.randint(1, 40)
            stamp = "%02d:%02d:%02d.%03d" % (ms // 3600000 % 24, ms // 60000 % 60,
                                             ms // 1000 % 60, ms % 1000)
            words = " ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 12)))
            if i == 0:
                words = "oldest-entry-marker " + words
            if i == long_at:
                words += HEX_DUMP
            batch.append("%s %d %s" % (stamp, rng.randint(1, 3), words))
            if len(batch) == 10000:
                out.write(("\r\n".join(batch) + "\r\n").encode())
                batch = []
        if batch:
            out.write(("\r\n".join(batch) + "\r\n").encode())


if __name__ == "__main__":
    main()
