#!/usr/bin/env python3
"""Checks that native/ keeps its layers: reads every quoted include of ours
and fails when a folder reaches above its layer or into another subsystem's
internals.

The layers, lowest first:
  text      nothing of ours
  records   text
  platform  text, records
  commands  text, records, platform            (the floor: anyone may use it)
  testing   the floor; included only by tests (*_test.cpp, *_test_support.hpp)
  subsystems (workspace, search, terminal, ..., shell): the floor, and of
            another subsystem only the headers its PUBLIC_HEADERS file names
  app, main.cpp: the composition root; the same rule as subsystems

A subsystem's PUBLIC_HEADERS file (one header name a line, # comments) lists
the small headers other subsystems may include: what start-up registers and
the few entry points another subsystem calls. Everything else is internal.
"""

import argparse
import re
import sys
from pathlib import Path

FLOOR = ["text", "records", "platform", "commands"]
FLOOR_REACH = {name: set(FLOOR[:index]) for index, name in enumerate(FLOOR)}
TESTING = "testing"
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]+"([^"]+)"', re.MULTILINE)
SOURCE_SUFFIXES = {".cpp", ".hpp", ".cc", ".h"}


def is_test_file(path):
    return path.stem.endswith("_test") or path.stem.endswith("_test_support")


def public_headers(native, folder):
    listing = native / folder / "PUBLIC_HEADERS"
    if not listing.is_file():
        return set()
    names = set()
    for line in listing.read_text(encoding="utf-8").splitlines():
        line = line.split("#", 1)[0].strip()
        if line:
            names.add(line)
    return names


def problems_in(native):
    folders = {entry.name for entry in native.iterdir() if entry.is_dir()}
    public = {folder: public_headers(native, folder) for folder in folders}
    found = []
    for path in sorted(native.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(native)
        owner = relative.parts[0] if len(relative.parts) > 1 else None  # None: native/main.cpp
        text = path.read_text(encoding="utf-8", errors="replace")
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            target = included.split("/", 1)[0]
            if "/" not in included or target not in folders or target == owner:
                continue
            line = text.count("\n", 0, match.start()) + 1
            where = f"native/{relative}:{line}: "
            header = included.split("/", 1)[1]
            if target == TESTING:
                if owner != TESTING and not is_test_file(path):
                    found.append(f'{where}"{included}" is a test helper; only tests include it')
            elif owner in FLOOR_REACH:
                if target not in FLOOR_REACH[owner]:
                    found.append(f'{where}{owner}/ sits below {target}/ and may not include "{included}"')
            elif owner == TESTING:
                if target not in FLOOR:
                    found.append(f'{where}testing/ helps every subsystem and may not include "{included}"')
            elif target in FLOOR:
                continue
            elif header not in public[target]:
                found.append(
                    f'{where}"{included}" is internal to {target}/ '
                    f"(not in native/{target}/PUBLIC_HEADERS)"
                )
    return found


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", default=str(Path(__file__).resolve().parent.parent / "native"))
    options = parser.parse_args(arguments)
    found = problems_in(Path(options.native))
    for problem in found:
        print(problem, file=sys.stderr)
    if found:
        print(f"layering: {len(found)} include(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
