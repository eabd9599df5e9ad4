#!/usr/bin/env python3
"""Checks that native/ and the interface (ui/src) keep their layers: reads every
quoted include and every relative import of ours and fails when a folder
reaches above its layer or into another subsystem's internals, or when
interface files import one another in a cycle.

The layers, lowest first:
  text      nothing of ours
  records   text
  platform  text, records
  commands  text, records, platform            (the floor: anyone may use it)
  testing   the floor; included only by tests (*_test.cpp, *_test_support.hpp)
  subsystems (workspace, search, terminal, ..., shell): the floor, and of
            another subsystem only the headers its PUBLIC_HEADERS file names
  app, main.cpp: the composition root; the same rule as subsystems

The interface's layers are UI_LAYERS below; assistant/ keeps its own inside
(ASSISTANT_LAYERS).

A subsystem's PUBLIC_HEADERS file (one header name a line, # comments) lists
the small headers other subsystems may include: what start-up registers and
the few entry points another subsystem calls. Everything else is internal.
"""

import argparse
import json
import re
import subprocess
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


# The interface (ui/src): one folder per layer, lowest first. A module imports
# its own folder or a lower layer; the features sit side by side and reach one
# another only through the other's index.ts. testing/ holds page and test
# harnesses: it may import anything and only tests import it.
UI_LAYERS = [
    ("invoke",),
    ("base",),
    ("components",),
    ("frame",),
    ("workspace", "editor", "search", "terminal", "git", "games", "lan"),
    ("assistant",),
    ("app",),
]
UI_RANK = {folder: rank for rank, group in enumerate(UI_LAYERS) for folder in group}
UI_FEATURES = set(UI_LAYERS[4])
# assistant/ is layered inside too, lowest first: a subfolder imports its own
# files or a lower group's; folders of one group do not import each other.
ASSISTANT = "assistant"
ASSISTANT_LAYERS = [
    ("storage",),
    ("ledger", "semantic"),
    ("plans",),
    ("tools",),
    ("models",),
    ("context",),
    ("sessions",),
    ("memory",),
    ("settings",),
    ("agent",),
    ("quillet",),
    ("planReview",),
    ("chat",),
]
ASSISTANT_RANK = {folder: rank for rank, group in enumerate(ASSISTANT_LAYERS) for folder in group}
UI_TESTING = "testing"
# A feature's second door: what the frame loads on first use (its panels), kept
# out of index.ts so a static import of the feature does not pull them in.
LAZY_DOOR = "lazy.ts"
UI_SUFFIXES = {".ts", ".tsx", ".mts", ".mjs", ".js"}
UI_PROBES = ["", ".ts", ".tsx", ".d.mts", ".mts", ".mjs", ".js", "/index.ts", "/index.tsx"]
IMPORT_READER = Path(__file__).resolve().parent / "ts-imports.cjs"


def is_ui_test(path):
    return ".test." in path.name


def ui_imports_of(paths):
    """{path: [(line, specifier, dynamic)]} of each file's relative imports, type-only
    ones included, read by the TypeScript compiler's own pre-processing; dynamic is
    true for an import() call."""
    done = subprocess.run(
        ["node", str(IMPORT_READER)],
        input=json.dumps([str(path) for path in paths]),
        capture_output=True,
        text=True,
        check=False,
    )
    if done.returncode != 0:
        raise SystemExit(f"layering: reading the interface's imports failed: {done.stderr.strip()}")
    found = json.loads(done.stdout)
    return {
        path: [tuple(entry) for entry in found[str(path)] if entry[1].startswith(".")]
        for path in paths
    }


def resolve_ui(path, specifier):
    base = (path.parent / specifier.split("?", 1)[0]).resolve()
    for probe in UI_PROBES:
        candidate = Path(str(base) + probe)
        if candidate.is_file():
            return candidate
    return None


def ui_cycles(graph):
    """Groups of files that import one another (strongly connected, Tarjan, iterative)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    counter = 0
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            child = next(children, None)
            if child is not None:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(graph.get(child, ())))))
                elif child in on_stack:
                    low[node] = min(low[node], index[child])
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
    return sorted(groups)


def ui_files(src):
    return [
        path
        for path in sorted(src.resolve().rglob("*"))
        if path.suffix in UI_SUFFIXES and path.is_file() and not path.name.endswith(".d.ts")
    ]


def assistant_part(relative):
    """The assistant subfolder a path of ui/src lies in ("" for a file of assistant/ itself)."""
    return relative.parts[1] if len(relative.parts) > 2 else ""


def assistant_problem(where, owner, target, specifier):
    if target == owner or target not in ASSISTANT_RANK:
        return []
    if ASSISTANT_RANK[target] > ASSISTANT_RANK[owner]:
        return [f'{where}assistant/{owner}/ sits below assistant/{target}/ and may not import "{specifier}"']
    if ASSISTANT_RANK[target] == ASSISTANT_RANK[owner]:
        return [f'{where}assistant/{owner}/ and assistant/{target}/ sit side by side and may not import "{specifier}"']
    return []


def ui_problems_in(src, imports=None):
    """The problems of one interface tree; imports as ui_imports_of answers them
    (read here when not given, so callers checking many trees read them at once)."""
    src = src.resolve()
    found = []
    graph = {}
    paths = ui_files(src)
    if imports is None:
        imports = ui_imports_of(paths)
    for path in paths:
        relative = path.relative_to(src)
        owner = relative.parts[0] if len(relative.parts) > 1 else None  # None: a file of src/ itself
        if owner is not None and owner != UI_TESTING and owner not in UI_RANK:
            found.append(f"ui/src/{relative}: ui/src/{owner}/ is in no layer (add it to UI_LAYERS)")
            continue
        inner = assistant_part(relative)
        if owner == ASSISTANT and inner not in ASSISTANT_RANK:
            folder = f"ui/src/assistant/{inner}/ is" if inner else "a file of ui/src/assistant itself is"
            found.append(f"ui/src/{relative}: {folder} in no layer (add it to ASSISTANT_LAYERS)")
            continue
        edges = graph.setdefault(path, set())
        for line, specifier, dynamic in imports[path]:
            target_path = resolve_ui(path, specifier)
            if target_path is None or src not in target_path.parents:
                continue
            edges.add(target_path)
            target_relative = target_path.relative_to(src)
            target = target_relative.parts[0] if len(target_relative.parts) > 1 else None
            where = f"ui/src/{relative}:{line}: "
            if owner == ASSISTANT and target == ASSISTANT:
                found += assistant_problem(where, inner, assistant_part(target_relative), specifier)
                continue
            if target == owner or owner is None or owner == UI_TESTING:
                continue
            if target is None:
                found.append(f'{where}"{specifier}" is a file of ui/src itself; nothing imports it')
            elif target == UI_TESTING:
                if not is_ui_test(path):
                    found.append(f'{where}"{specifier}" is a test harness; only tests import it')
            elif target not in UI_RANK:
                continue
            elif UI_RANK[target] > UI_RANK[owner]:
                found.append(f'{where}{owner}/ sits below {target}/ and may not import "{specifier}"')
            elif target in UI_FEATURES and target_relative.parts[1:] == (LAZY_DOOR,):
                if not dynamic:
                    found.append(f'{where}"{specifier}" loads on first use: reach it with import(), never a static import')
            elif (
                target in UI_FEATURES
                and not is_ui_test(path)
                and target_relative.parts[1:] not in (("index.ts",), ("index.tsx",))
            ):
                found.append(f'{where}"{specifier}" is internal to {target}/ (features meet through {target}/index.ts)')
    for group in ui_cycles(graph):
        names = " -> ".join(f"ui/src/{member.relative_to(src)}" for member in group)
        found.append(f"ui/src: import cycle: {names}")
    return found


def main(arguments):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = Path(__file__).resolve().parent.parent
    parser.add_argument("--native", default=str(root / "native"))
    parser.add_argument("--ui", default=str(root / "ui" / "src"))
    options = parser.parse_args(arguments)
    found = []
    if options.native != "-":
        found += problems_in(Path(options.native))
    if options.ui != "-":
        found += ui_problems_in(Path(options.ui))
    for problem in found:
        print(problem, file=sys.stderr)
    if found:
        print(f"layering: {len(found)} import(s) break the layers", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
