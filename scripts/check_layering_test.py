#!/usr/bin/env python3
"""The layering check against small planted trees: each bad include or import
is reported with its file and line, each import cycle with its files, and a
tree that keeps the layers passes."""

import importlib.util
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


def run(native=None, ui=None):
    arguments = ["--native", str(native or "-"), "--ui", str(ui or "-")]
    return subprocess.run([sys.executable, str(SCRIPT), *arguments], capture_output=True, text=True, check=False)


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
        outcome = run(native=SCRIPT.parent.parent / "native")
        self.assertEqual(outcome.returncode, 0, outcome.stderr)


UI_GOOD_TREE = {
    "invoke/index.ts": 'export { core } from "./core";\n',
    "invoke/core.ts": "export const core = 1;\n",
    "base/paths.ts": 'import { core } from "../invoke";\nexport const key = core;\n',
    "components/Button.tsx": 'import { key } from "../base/paths";\nexport const Button = key;\n',
    "frame/settings.ts": 'import { Button } from "../components/Button";\nexport const settings = Button;\n',
    "workspace/index.ts": 'export { tree } from "./tree";\nimport type { Tab } from "../editor";\nexport type T = Tab;\n',
    "workspace/tree.ts": 'import { settings } from "../frame/settings";\nexport const tree = settings;\n',
    "editor/index.ts": "export interface Tab {\n  path: string;\n}\n",
    "editor/store.ts": 'import type { Tab } from "./index";\nexport const tabs: Tab[] = [];\n',
    "git/panel.tsx": 'import { tree } from "../workspace";\nimport "./panel.css";\nexport const panel = tree;\n',
    "git/panel.css": "",
    "assistant/storage/keys.ts": "export const key = 1;\n",
    "assistant/semantic/search.ts": 'import { key } from "../storage/keys";\nexport const search = key;\n',
    "assistant/models/client.ts": 'import { search } from "../semantic/search";\nexport const client = search;\n',
    "assistant/chat/chat.ts": (
        'import { tree } from "../../workspace";\nimport { client } from "../models/client";\n'
        'export const load = () => import("../../git/lazy");\n'
    ),
    "assistant/chat/chat.test.ts": 'import { tree } from "../../workspace/tree";\n',
    "git/lazy.ts": 'export { panel } from "./panel";\n',
    "app/main.tsx": 'import { load } from "../assistant/chat/chat";\nimport "../frame/settings";\nvoid load;\n',
    "testing/harness.ts": 'import { load } from "../assistant/chat/chat";\nimport { core } from "../invoke/core";\n',
    "frame/settings.test.ts": 'import { load } from "../testing/harness";\n',
    "main.tsx": 'import "./app/main";\n',
}

# (file, text, what the report must name)
UI_PLANTED = [
    ("frame/up.ts", 'import { tree } from "../workspace";\n', 'frame/ sits below workspace/ and may not import "../workspace"'),
    ("editor/up.ts", '\nimport { load } from "../assistant/chat/chat";\n', "ui/src/editor/up.ts:2:"),
    ("editor/up.ts", 'export const later = () => import("../assistant/chat/chat");\n', "editor/ sits below assistant/"),
    ("invoke/up.ts", 'import type { Tab } from "../editor";\n', "invoke/ sits below editor/"),
    ("base/up.ts", 'export { Button } from "../components/Button";\n', "base/ sits below components/"),
    (
        "workspace/inner.ts",
        'import {\n  tabs,\n} from "../editor/store";\n',
        '"../editor/store" is internal to editor/ (features meet through editor/index.ts)',
    ),
    (
        "editor/up.ts",
        'import {\n  a, // the layer\'s "own" (one)\n  b,\n} from "../assistant/chat/chat";\n',
        "editor/ sits below assistant/",
    ),
    ("editor/up.ts", 'export const later = () => import(/* it ) " */ "../assistant/chat/chat");\n', "editor/ sits below assistant/"),
    (
        "assistant/chat/inner.ts",
        'import { tree } from "../../workspace/tree";\n',
        '"../../workspace/tree" is internal to workspace/ (features meet through workspace/index.ts)',
    ),
    ("app/eager.ts", 'import { panel } from "../git/lazy";\n', '"../git/lazy" loads on first use: reach it with import()'),
    ("frame/uses.ts", 'import { load } from "../testing/harness";\n', "is a test harness; only tests import it"),
    ("frame/uses.ts", 'import "../main";\n', "is a file of ui/src itself"),
    ("arcade/board.ts", "export const board = 1;\n", "ui/src/arcade/ is in no layer"),
    (
        "assistant/models/up.ts",
        'import { load } from "../chat/chat";\n',
        'assistant/models/ sits below assistant/chat/ and may not import "../chat/chat"',
    ),
    ("assistant/storage/up.ts", 'import type { search } from "../semantic/search";\n', "assistant/storage/ sits below"),
    (
        "assistant/ledger/peer.ts",
        'import { search } from "../semantic/search";\n',
        "assistant/ledger/ and assistant/semantic/ sit side by side",
    ),
    ("assistant/drafts/note.ts", "export const note = 1;\n", "ui/src/assistant/drafts/ is in no layer"),
    ("assistant/loose.ts", "export const loose = 1;\n", "a file of ui/src/assistant itself is in no layer"),
    (
        "base/paths.ts",
        'import { text } from "./text";\nexport const key = text;\n',
        "import cycle: ui/src/base/paths.ts -> ui/src/base/text.ts",
    ),
]
UI_CYCLE_PARTNER = {"base/text.ts": 'import type { key } from "./paths";\nexport const text = "";\n'}


def load_checker():
    spec = importlib.util.spec_from_file_location("check_layering", SCRIPT)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


class InterfaceLayeringCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_layers_passes(self):
        with tempfile.TemporaryDirectory() as folder:
            plant(Path(folder), {**UI_GOOD_TREE, **UI_CYCLE_PARTNER})
            outcome = run(ui=folder)
            self.assertEqual(outcome.returncode, 0, outcome.stderr)

    def test_each_planted_import_fails_and_is_named(self):
        # One tree per case, their imports read in one pass (the compiler loads once).
        checker = load_checker()
        with tempfile.TemporaryDirectory() as folder:
            trees = []
            for index, (name, text, expected) in enumerate(UI_PLANTED):
                tree = Path(folder) / str(index)
                plant(tree, {**UI_GOOD_TREE, **UI_CYCLE_PARTNER, name: text})
                trees.append(tree)
            imports = checker.ui_imports_of([path for tree in trees for path in checker.ui_files(tree)])
            for tree, (name, text, expected) in zip(trees, UI_PLANTED):
                with self.subTest(file=name, text=text.strip()):
                    report = "\n".join(checker.ui_problems_in(tree, imports))
                    self.assertIn(expected, report)
                    self.assertIn(f"ui/src/{name}", report)

    def test_the_interface_itself_passes(self):
        outcome = run(ui=SCRIPT.parent.parent / "ui" / "src")
        self.assertEqual(outcome.returncode, 0, outcome.stderr)


if __name__ == "__main__":
    unittest.main()
