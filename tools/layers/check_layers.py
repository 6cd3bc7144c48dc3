#!/usr/bin/env python3
"""Checks the #include lines of a source tree against its written order of floors.

Usage: check_layers.py SOURCE_DIR ORDER_FILE

A file's folder is its directory below SOURCE_DIR ("." for files directly in it). A quoted include
that names a file of SOURCE_DIR belongs to that file's folder; other includes (system headers,
generated files) are not checked. A folder may include its own files and those of folders on lower
lines of the order; folders on one line stand side by side and include none of each other.
Every offending include is printed as FILE:LINE: FOLDER may not include "HEADER" (FLOOR), and the
exit status is 1.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def read_order(path):
    floors = {}
    lines = []
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.split("#", 1)[0].split()
            if not line:
                continue
            level = len(lines)
            lines.append(line)
            for folder in line:
                if folder in floors:
                    sys.exit(f"{path}: {folder} stands on two floors")
                floors[folder] = level
    # Line 0 is the top: a higher number is a lower floor.
    return floors


def sources(root):
    for d, dirs, files in os.walk(root):
        dirs.sort()
        for name in sorted(files):
            if name.endswith((".cpp", ".hpp", ".h")):
                yield os.path.join(d, name)


def folder_of(root, path):
    return os.path.relpath(os.path.dirname(path), root).replace(os.sep, "/")


def target_of(root, path, header):
    for candidate in (os.path.join(root, header), os.path.join(os.path.dirname(path), header)):
        if os.path.isfile(candidate):
            return candidate
    return None


def main(argv):
    if len(argv) != 3:
        sys.exit(__doc__)
    root, order_file = argv[1], argv[2]
    floors = read_order(order_file)
    faults = []
    for path in sources(root):
        own = folder_of(root, path)
        shown = os.path.relpath(path, root)
        if own not in floors:
            faults.append(f'{shown}: folder {own} is missing from {order_file}')
            continue
        with open(path, encoding="utf-8", errors="replace") as f:
            for number, text in enumerate(f, 1):
                m = INCLUDE.match(text)
                if not m:
                    continue
                target = target_of(root, path, m.group(1))
                if target is None:
                    continue
                other = folder_of(root, target)
                if other == own:
                    continue
                if other not in floors:
                    faults.append(f'{shown}:{number}: {own} includes "{m.group(1)}" of folder {other}, '
                                  f'which is missing from the order')
                elif floors[other] < floors[own]:
                    faults.append(f'{shown}:{number}: {own} may not include "{m.group(1)}" ({other} stands above it)')
                elif floors[other] == floors[own]:
                    faults.append(f'{shown}:{number}: {own} may not include "{m.group(1)}" '
                                  f'({other} stands beside it)')
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) against the order in {order_file}")
        return 1
    print("every include follows the order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
