#!/usr/bin/env python3
"""What takes the space in an executable, from the map GNU ld wrote for it
(-Wl,-Map=FILE): the bytes each library (an archive) or object file brings to
the stripped program, overall and in each large section, largest first.

usage: map-sizes.py FILE.map [--top N] [--by-object]
"""
import argparse
import collections
import os
import re

# An input section: " .text$name 0xADDRESS 0xSIZE origin"; a long name pushes
# the rest onto the next line.
INPUT = re.compile(r"^ (\.\S+)(?:\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*))?$")
REST = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
OUTPUT = re.compile(r"^(\.\S+)\s+0x[0-9a-f]+\s+0x([0-9a-f]+)")
ARCHIVE_MEMBER = re.compile(r"^(.*\.a)\((.*)\)$")


def origin_of(path, by_object):
    member = ARCHIVE_MEMBER.match(path)
    if member:
        archive = os.path.basename(member.group(1))
        return f"{archive}({member.group(2)})" if by_object else archive
    return os.path.basename(path)


def read(map_file, by_object):
    sizes = collections.defaultdict(collections.Counter)
    totals = collections.Counter()
    output = None
    pending = None
    in_layout = False
    with open(map_file, encoding="utf-8", errors="replace") as f:
        for line in f:
            line = line.rstrip("\n")
            if not in_layout:
                in_layout = line.startswith("Linker script and memory map")
                continue
            if pending:
                rest = REST.match(line)
                if rest and int(rest.group(1), 16):
                    sizes[output][origin_of(rest.group(3), by_object)] += int(rest.group(2), 16)
                pending = None
                continue
            top = OUTPUT.match(line)
            if top:
                # Debugging sections: the stripped program has none.
                output = None if top.group(1).startswith(".debug") else top.group(1)
                if output:
                    totals[output] = int(top.group(2), 16)
                continue
            entry = INPUT.match(line)
            if entry and output:
                if entry.group(2) is None:
                    pending = entry.group(1)
                elif int(entry.group(2), 16):
                    sizes[output][origin_of(entry.group(4), by_object)] += int(entry.group(3), 16)
    return sizes, totals


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("map")
    parser.add_argument("--top", type=int, default=12)
    parser.add_argument("--by-object", action="store_true")
    args = parser.parse_args()
    sizes, totals = read(args.map, args.by_object)
    overall = collections.Counter()
    for section in sizes.values():
        overall.update(section)
    print(f"{'bytes':>12}  from (all sections)")
    for origin, size in overall.most_common(args.top):
        print(f"{size:>12,}  {origin}")
    print()
    for section, total in sorted(totals.items(), key=lambda item: -item[1]):
        if total < 64 * 1024:
            continue
        print(f"{section} {total:,} bytes:")
        for origin, size in sizes[section].most_common(5):
            print(f"{size:>12,}  {origin}")


if __name__ == "__main__":
    main()
