#!/usr/bin/python3
# The peer the annotation benchmark times: Python's phonenumbers doing what
# `nomvex SRC DST` does to a Shift-JIS file.  Each line's first run of seven
# or more digits (hyphens and quotes skipped) whose first and third digits
# are 0 is parsed as a Japanese number, and the line is written with the
# carrier's name and the geocoder's description appended; lines without
# such a run are left out.
#
# Usage: phonenumbers_peer.py SRC DST   (status 3 when the module is missing)
import re
import sys

try:
    import phonenumbers
    from phonenumbers import carrier, geocoder
except ImportError:
    sys.exit(3)

RUN = re.compile(r'[0-9][0-9"\-]*')


def first_number(line):
    for match in RUN.finditer(line):
        digits = match.group().replace("-", "").replace('"', "")
        if len(digits) >= 7 and digits[0] == "0" and digits[2] == "0":
            return digits
    return None


def main():
    src, dst = sys.argv[1], sys.argv[2]
    with open(src, encoding="cp932", errors="replace", newline="") as inp, \
            open(dst, "w", encoding="cp932", errors="replace", newline="") as out:
        for line in inp:
            line = line.rstrip("\r\n")
            digits = first_number(line)
            if digits is None:
                continue
            try:
                number = phonenumbers.parse(digits, "JP")
            except phonenumbers.NumberParseException:
                continue
            # The carrier data has no Japanese names; English is its fallback.
            name = carrier.name_for_number(number, "en")
            region = geocoder.description_for_number(number, "ja")
            out.write(f"{line},{name},{region}\r\n")


main()
