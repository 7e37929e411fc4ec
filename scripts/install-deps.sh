#!/usr/bin/env bash
# Installs what the program needs to build and run on Debian 12; with --tests, also what the
# tests, benchmarks, checks and the Debian package need. Idempotent: a second run changes
# nothing. This is the only place that installs. Run it as a normal user: only the package
# installer runs as root, through sudo.
#   scripts/install-deps.sh            the program
#   scripts/install-deps.sh --tests    the program, its tests and checks
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
tests=no
case "${1:-}" in
  --tests) tests=yes ;;
  "") ;;
  *) echo "usage: $0 [--tests]" >&2; exit 2 ;;
esac

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The compiler, build tools and the libraries the program links.
run_packages=(
  g++ cmake ninja-build pkgconf git ca-certificates ccache
  libboost1.81-dev libssl-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev
  libcurl4-openssl-dev
  libfmt-dev
  libbrotli-dev
  libicu-dev
  libwebkit2gtk-4.1-dev libsecret-1-dev
)
# Test frameworks, the fuzzer's clang, the formatting check, the X server, session bus and
# keyring of the window and keyring tests, and the packaging tools.
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev clang-format-14
  xvfb xauth dbus-daemon gnome-keyring fonts-noto-color-emoji imagemagick
  openssl xxd brotli
  desktop-file-utils dpkg-dev file
  rapidjson-dev libsimdjson-dev
)

debian_packages=("${run_packages[@]}")
if [ "$tests" = yes ]; then
  debian_packages+=("${test_packages[@]}")
fi

missing=()
for p in "${debian_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# The machine image ships Node.js 20; Debian's own is the fallback.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ "${#missing[@]}" -gt 0 ]; then
  as_root apt-get update
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Page libraries (and with --tests the page test tools), pinned by the lock file. The stamp
# says which set node_modules holds, so a later --tests run adds the test tools.
stamp=$here/node_modules/.ossivane-set
wanted=program
npm_args=(--omit=dev)
if [ "$tests" = yes ]; then
  wanted=tests
  npm_args=()
fi
have=$(cat "$stamp" 2>/dev/null || true)
if [ ! -f "$stamp" ] || [ "$here/package-lock.json" -nt "$stamp" ] ||
   { [ "$wanted" = tests ] && [ "$have" != tests ]; }; then
  (cd "$here" && npm ci --no-audit --no-fund --loglevel=error "${npm_args[@]}")
  echo "$wanted" >"$stamp"
fi
