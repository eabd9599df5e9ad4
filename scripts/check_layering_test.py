#!/usr/bin/env python3
"""The layering check against small planted trees: each bad include is
reported with its file and line, and a tree that keeps the layers passes."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

SCRIPT = Path(__file__).resolve().parent / "check-layering.py"

GOOD_TREE = {
    "records/json.hpp": '#include "text/utf8.hpp"\n',
    "text/utf8.hpp": "#include <string>\n",
    "platform/files.cpp": '#include "records/json.hpp"\n#include "text/utf8.hpp"\n',
    "commands/table.hpp": '#include "platform/files.hpp"\n',
    "commands/table_test.cpp": '#include "testing/fake.hpp"\n',
    "testing/fake.hpp": '#include "commands/table.hpp"\n',
    "workspace/PUBLIC_HEADERS": "# shown to others\nstate.hpp\n",
    "workspace/state.hpp": '#include "workspace/inner.hpp"\n',
    "workspace/inner.hpp": "",
    "search/walk.cpp": '#include "workspace/state.hpp"\n#include "commands/table.hpp"\n',
    "search/walk_test.cpp": '#include "testing/fake.hpp"\n',
    "app/startup.cpp": '#include "search/walk.hpp"\n',
    "search/PUBLIC_HEADERS": "walk.hpp\n",
}

# (file, text, what the report must name)
PLANTED = [
    ("records/bad.hpp", '#include "workspace/state.hpp"\n', 'records/ sits below workspace/'),
    ("records/bad.hpp", '\n#include "platform/files.hpp"\n', "native/records/bad.hpp:2:"),
    ("platform/bad.cpp", '#include "commands/table.hpp"\n', "platform/ sits below commands/"),
    ("text/bad.hpp", '#include "records/json.hpp"\n', "text/ sits below records/"),
    ("search/bad.cpp", '#include "workspace/inner.hpp"\n', '"workspace/inner.hpp" is internal to workspace/'),
    ("app/bad.cpp", '#include "workspace/inner.hpp"\n', '"workspace/inner.hpp" is internal to workspace/'),
    ("search/bad.cpp", '#include "testing/fake.hpp"\n', "only tests include it"),
    ("testing/bad.hpp", '#include "workspace/state.hpp"\n', "testing/ helps every subsystem"),
]


def run(native):
    return subprocess.run(
        [sys.executable, str(SCRIPT), "--native", str(native)], capture_output=True, text=True, check=False
    )


def plant(native, files):
    for name, text in files.items():
        path = native / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")


class LayeringCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            plant(Path(folder), GOOD_TREE)
            outcome = run(folder)
            self.assertEqual(outcome.returncode, 0, outcome.stderr)

    def test_each_planted_include_fails_and_is_named(self):
        for name, text, expected in PLANTED:
            with self.subTest(file=name, include=text.strip()), tempfile.TemporaryDirectory() as folder:
                plant(Path(folder), {**GOOD_TREE, name: text})
                outcome = run(folder)
                self.assertEqual(outcome.returncode, 1, outcome.stderr)
                self.assertIn(expected, outcome.stderr)
                self.assertIn(f"native/{name}:", outcome.stderr)

    def test_the_tree_itself_passes(self):
        outcome = run(SCRIPT.parent.parent / "native")
        self.assertEqual(outcome.returncode, 0, outcome.stderr)


if __name__ == "__main__":
    unittest.main()
