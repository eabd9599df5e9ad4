#!/usr/bin/env bash
# clang-tidy over every source of native/ the build compiles, with the
# checks of .clang-tidy: views left dangling, objects used after a move and
# the other faults those checks catch. Reads the compile commands of
# BUILD_DIR (configured first when missing); files run in parallel.
#
# A file that passed is remembered in BUILD_DIR/tidy-passed/ under a hash of
# clang-tidy's version, .clang-tidy, the file's flags and its text with every
# header it includes (the preprocessor's directives-only pass, a fraction of
# what clang-tidy costs), so a working tree pays only for what changed. A fresh
# clone has no such folder and checks everything. TIDY_CACHE=0 turns it off.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
if [[ ! -f "$build_dir/compile_commands.json" ]]; then
  cmake -S . -B "$build_dir" -G Ninja >/dev/null
fi
exec python3 - "$build_dir" "${JOBS:-$(nproc)}" "${TIDY_CACHE:-1}" <<'PY'
import hashlib
import json
import os
import shlex
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

build_dir, jobs, use_cache = sys.argv[1], int(sys.argv[2]), sys.argv[3] != "0"
root = os.getcwd()
cache_dir = os.path.join(build_dir, "tidy-passed")
tidy = ["clang-tidy", "-p", build_dir, "--quiet", "--extra-arg=-Wno-unknown-warning-option"]

entries = {}
for entry in json.load(open(os.path.join(build_dir, "compile_commands.json"))):
    path = os.path.normpath(os.path.join(entry.get("directory", ""), entry["file"]))
    if path.startswith(root + "/native/") and os.path.exists(path) and path not in entries:
        entries[path] = entry

settings = hashlib.sha256()
settings.update(subprocess.run(["clang-tidy", "--version"], capture_output=True, check=True).stdout)
settings.update(open(".clang-tidy", "rb").read())


def preprocess_command(entry):
    """The compile command as a directives-only preprocessing to standard output."""
    words = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    kept, skip = [], False
    for word in words:
        if skip:
            skip = False
        elif word == "-o":
            skip = True
        elif word != "-c":
            kept.append(word)
    if kept and os.path.basename(kept[0]) == "ccache":
        kept = kept[1:]
    return kept + ["-E", "-fdirectives-only", "-o", "-"]


def key_of(path):
    entry = entries[path]
    digest = settings.copy()
    command = preprocess_command(entry)
    digest.update("\0".join(command).encode())
    done = subprocess.run(command, cwd=entry.get("directory", root), capture_output=True, check=False)
    if done.returncode != 0:
        return None
    digest.update(done.stdout)
    return digest.hexdigest()


def check(path):
    relative = os.path.relpath(path, root)
    key = key_of(path) if use_cache else None
    marker = os.path.join(cache_dir, key) if key else None
    if marker and os.path.exists(marker):
        return relative, True, b""
    done = subprocess.run(tidy + [relative], capture_output=True, check=False)
    if done.returncode == 0 and marker:
        os.makedirs(cache_dir, exist_ok=True)
        open(marker, "wb").close()
    return relative, done.returncode == 0, done.stdout or done.stderr


failed = 0
with ThreadPoolExecutor(max_workers=max(1, jobs)) as pool:
    for relative, passed, output in pool.map(check, sorted(entries)):
        if not passed:
            failed += 1
            sys.stdout.buffer.write(output)
            sys.stdout.flush()
if failed:
    print(f"clang-tidy: {failed} file(s) with findings", file=sys.stderr)
sys.exit(1 if failed else 0)
PY
