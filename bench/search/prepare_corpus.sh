#!/usr/bin/env bash
# Lays out the search benchmark's corpus under bench/corpus/ (git-ignored):
# the Linux kernel source tree of Debian's linux-source-6.1 package, and the
# peer tool ripgrep. Idempotent: a finished unpack leaves a marker file.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
corpus="$here/../corpus"
mkdir -p "$corpus"

SUDO=""
[[ $(id -u) -ne 0 ]] && SUDO=sudo
need=()
command -v rg >/dev/null 2>&1 || need+=(ripgrep)
tarball=/usr/src/linux-source-6.1.tar.xz
[[ -f $tarball ]] || need+=(linux-source-6.1)
if ((${#need[@]})); then
  echo "[search bench] installing: ${need[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

if [[ ! -f "$corpus/linux.done" ]]; then
  echo "[search bench] unpacking $tarball"
  rm -rf "$corpus/linux"
  mkdir -p "$corpus/linux"
  tar -xJf "$tarball" -C "$corpus/linux" --strip-components=1
  # Debian's packaging appends "/*" to the top-level .gitignore (its own
  # repository holds only debian/); without that block the kernel's own
  # rules remain.
  sed -i '/^# Debian packaging/,$d' "$corpus/linux/.gitignore"
  # A repository of its own, so the rules of any repository around
  # bench/corpus (this one ignores the folder) stop at the tree.
  git init -q "$corpus/linux"
  touch "$corpus/linux.done"
fi
