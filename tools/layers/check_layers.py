#!/usr/bin/env python3
"""Checks the #include lines of a source tree against its written order of floors.

Usage: check_layers.py SOURCE_DIR ORDER_FILE [OUTSIDE_DIR...]

A file's folder is its directory below SOURCE_DIR ("." for files directly in it). A directory beside
SOURCE_DIR given as OUTSIDE_DIR (the relay service, the fuzz targets) is one folder named as its last
part, its subdirectories included; it includes its own headers by their bare names. A quoted include
that names a file of SOURCE_DIR or of an OUTSIDE_DIR belongs to that file's folder; other includes
(system headers, generated files) are not checked. A folder may include its own files and those of folders on lower
lines of the order; folders on one line stand side by side and include none of each other.
A forward declaration (`namespace zv::live { class SessionManager; }`) names a folder as an include
does: the namespace below `zv` follows the folder's path, and a folder may forward-declare types of
its own folder and of lower floors only.
Every offending include is printed as FILE:LINE: FOLDER may not include "HEADER" (FLOOR), every
offending declaration as FILE:LINE: FOLDER may not declare "NAME" (FLOOR), and the exit status is 1.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
# Comments, string and character literals and preprocessor lines, which hold no declarations.
NOISE = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'|^\s*#[^\n]*',
                   re.S | re.M)
TOKEN = re.compile(r'[A-Za-z_]\w*(?:\s*::\s*[A-Za-z_]\w*)*|\S')
# A whole statement that declares a type without a body: `class Name;`, `struct Name;`, `enum class Name : int;`.
FORWARD = re.compile(r'^(?:template\s*<[^;{}]*>\s*)?'
                     r'(?:class|struct|union|enum(?:\s+(?:class|struct))?)\s+([A-Za-z_]\w*)\s*(?::[^;{}]*)?;$')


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


def folder_of(root, path, outside=()):
    for other in outside:
        if os.path.commonpath([other, path]) == other:
            return os.path.basename(other)
    return os.path.relpath(os.path.dirname(path), root).replace(os.sep, "/")


def target_of(root, path, header, outside=()):
    for base in (root, *outside, os.path.dirname(path)):
        candidate = os.path.join(base, header)
        if os.path.isfile(candidate):
            return candidate
    return None


def blank(match):
    # Keeps the line numbers of what follows.
    return "\n" * match.group(0).count("\n")


def forward_declarations(text):
    """Yields (line, namespace parts, name) of each class, struct, union or enum declared without a
    body directly in a namespace; friend declarations and those inside a class or function are no
    forward declarations of another folder's type."""
    text = NOISE.sub(blank, text)
    scopes = []  # per open brace: the namespace parts it opens, or None for any other block
    pending = None  # the namespace parts named since `namespace`, until its brace
    statement = []
    for m in TOKEN.finditer(text):
        token = m.group(0)
        if token in ("{", "}", ";"):
            if token == "{":
                scopes.append(pending)
            elif token == "}" and scopes:
                scopes.pop()
            else:
                found = FORWARD.search(" ".join(statement + [";"]))
                if found and "friend" not in statement and all(scope is not None for scope in scopes):
                    parts = [part for scope in scopes for part in scope]
                    yield text.count("\n", 0, m.start()) + 1, parts, found.group(1)
            pending = None
            statement = []
            continue
        statement.append(token)
        if token == "namespace":
            pending = []
        elif token == "=":
            pending = None  # a namespace alias opens no scope
        elif pending is not None and token != "inline" and re.match(r"[A-Za-z_]", token):
            pending.extend(part.strip() for part in token.split("::"))


def folder_of_namespace(floors, parts):
    # zv::server::selftest is the folder server; zv::common::json the folder common/json.
    if not parts or parts[0] != "zv":
        return None
    for end in range(len(parts), 1, -1):
        folder = "/".join(parts[1:end])
        if folder in floors:
            return folder
    return None


def against_order(floors, own, other):
    """Why folder own may not name folder other, or None when it may."""
    if other == own or floors[other] > floors[own]:
        return None
    return f"{other} stands above it" if floors[other] < floors[own] else f"{other} stands beside it"


def declaration_faults(floors, own, shown, text):
    for number, parts, name in forward_declarations(text):
        other = folder_of_namespace(floors, parts)
        why = other and against_order(floors, own, other)
        if why:
            declared = "::".join(parts[1:] + [name])
            yield f'{shown}:{number}: {own} may not declare "{declared}" ({why})'


def include_faults(root, outside, floors, own, shown, path, text):
    for number, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        target = target_of(root, path, m.group(1), outside)
        if target is None:
            continue
        other = folder_of(root, target, outside)
        if other == own:
            continue
        if other not in floors:
            yield (f'{shown}:{number}: {own} includes "{m.group(1)}" of folder {other}, '
                   f'which is missing from the order')
        elif why := against_order(floors, own, other):
            yield f'{shown}:{number}: {own} may not include "{m.group(1)}" ({why})'


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    root, order_file = os.path.abspath(argv[1]), argv[2]
    outside = [os.path.abspath(d) for d in argv[3:]]
    floors = read_order(order_file)
    faults = []
    for base in (root, *outside):
        for path in sources(base):
            check_file(root, outside, floors, order_file, base, path, faults)
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} include(s) or declaration(s) against the order in {order_file}")
        return 1
    print("every include follows the order")
    return 0


def check_file(root, outside, floors, order_file, base, path, faults):
    own = folder_of(root, path, outside)
    # Files of SOURCE_DIR are shown below it, those of an outside directory with its name.
    shown = os.path.relpath(path, root if base == root else os.path.dirname(base))
    if own not in floors:
        faults.append(f'{shown}: folder {own} is missing from {order_file}')
        return
    with open(path, encoding="utf-8", errors="replace") as f:
        text = f.read()
    faults.extend(include_faults(root, outside, floors, own, shown, path, text))
    faults.extend(declaration_faults(floors, own, shown, text))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
