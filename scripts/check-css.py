#!/usr/bin/env python3
"""Our style sheets keep every rule at the top level (or inside an at-rule).

A rule opened inside another rule is almost always a lost closing brace from a
merge; browsers read it as nesting and every rule after it silently stops
applying, in that file and in the ones bundled after it.
"""
import pathlib
import re
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SKIP = {"node_modules", "dist", ".build"}


def problems(path: pathlib.Path):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), path.read_text(), flags=re.S)
    text = re.sub(r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'', '""', text)
    stack = []  # True for a rule block, False for an at-rule block
    line, start = 1, 0
    for index, char in enumerate(text):
        if char == "\n":
            line += 1
        elif char == "{":
            head = text[start:index].strip()
            if stack and stack[-1]:
                yield f"{path.relative_to(ROOT)}:{line}: a rule inside a rule (a missing closing brace above?)"
            stack.append(not head.startswith("@"))
            start = index + 1
        elif char == "}":
            if not stack:
                yield f"{path.relative_to(ROOT)}:{line}: a closing brace without its rule"
            else:
                stack.pop()
            start = index + 1
        elif char == ";":
            start = index + 1
    if stack:
        yield f"{path.relative_to(ROOT)}: {len(stack)} block(s) left open at the end"


def main() -> int:
    found = []
    for path in sorted(ROOT.glob("ui/src/**/*.css")) + sorted(ROOT.glob("resources/**/*.css")):
        if SKIP.intersection(path.parts):
            continue
        found.extend(problems(path))
    for problem in found:
        print(problem)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
