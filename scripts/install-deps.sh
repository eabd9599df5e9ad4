#!/usr/bin/env bash
# Installs the Debian and npm packages the build and the tests need, only
# what is missing, so repeated runs cost a few dpkg queries.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git ca-certificates
  libboost1.81-dev libpcre2-dev libicu-dev libcurl4-openssl-dev libssl-dev
  libwebkit2gtk-4.1-dev libgtk-3-dev libsecret-1-dev libx11-dev libxtst-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format clang-tidy
  nodejs npm xvfb xauth chromium iproute2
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

# git's libsecret credential helper, built from the source Debian's git ships:
# the keyring store of the Git-hosting sign-in when git has no helper set.
if ! command -v git-credential-libsecret >/dev/null 2>&1 && [[ ! -x "$(git --exec-path)/git-credential-libsecret" ]]; then
  helper_source=/usr/share/doc/git/contrib/credential/libsecret/git-credential-libsecret.c
  if [[ -f "$helper_source" ]]; then
    echo "[setup] building git-credential-libsecret"
    helper_build=$(mktemp -d)
    # shellcheck disable=SC2046
    cc -O2 -o "$helper_build/git-credential-libsecret" "$helper_source" $(pkg-config --cflags --libs glib-2.0 libsecret-1)
    SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO=sudo
    $SUDO install -m 0755 "$helper_build/git-credential-libsecret" /usr/local/bin/
    rm -rf "$helper_build"
  fi
fi

# npm packages of the interface, the end-to-end tests and the language
# servers shipped in resources/.
for dir in ui e2e resources/_up_/runtime/lsp; do
  if [[ -f "$dir/package-lock.json" ]]; then
    stamp="$dir/node_modules/.tovrane-lock"
    if [[ ! -f "$stamp" ]] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
      echo "[setup] npm ci in $dir"
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$stamp"
    fi
  fi
done
