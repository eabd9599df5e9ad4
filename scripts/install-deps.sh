#!/usr/bin/env bash
# Installs the Debian and npm packages the build and the tests need, only
# what is missing, so repeated runs cost a few dpkg queries.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  libboost1.81-dev libpcre2-dev libicu-dev libcurl4-openssl-dev libssl-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  nodejs npm xvfb xauth chromium
)
# Peer tools and corpora of the benchmarks: only for `make bench`.
if [[ "${1:-}" == "--bench" ]]; then
  DEBIAN_PACKAGES+=(nlohmann-json3-dev linux-source-6.1 fd-find ripgrep hyperfine netcat-openbsd)
fi

missing=()
for pkg in "${DEBIAN_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done
# nodejs may come from another source with npm bundled.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for pkg in "${missing[@]}"; do
    [[ "$pkg" == nodejs || "$pkg" == npm ]] || filtered+=("$pkg")
  done
  missing=("${filtered[@]}")
fi
if ((${#missing[@]})); then
  echo "[setup] installing: ${missing[*]}"
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages of the interface and the end-to-end tests.
for dir in ui e2e; do
  if [[ -f "$dir/package-lock.json" ]]; then
    stamp="$dir/node_modules/.tovrane-lock"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      echo "[setup] npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
