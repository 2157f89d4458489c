#!/usr/bin/env bash
# Installs what the till needs to build and test, and only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake pkg-config git
  libssl-dev libargon2-dev nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev
  zlib1g-dev libbrotli-dev libgtk-3-dev libwebkit2gtk-4.1-dev libcups2-dev
  libgtest-dev libicu-dev libarchive-dev xvfb xauth x11-utils xdotool libxtst-dev python3 python3-cryptography minisign argon2
  cups-daemon cups-client socat iproute2 x11-xserver-utils xserver-xorg-core xserver-xorg-video-dummy openbox chromium
)
BACKPORT_PACKAGES=(libsqlcipher-dev sqlcipher)

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || echo "$p"
  done
}

# The mirror of the machine's own bookworm line, so no host is written here.
debian_mirror() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || { echo "setup: no bookworm apt source found" >&2; exit 1; }
  echo "$uri"
}

ensure_backports() {
  if ! grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    echo "deb $(debian_mirror) bookworm-backports main" | as_root tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
  fi
}

install_debian_packages() {
  local base backports
  base=$(missing_packages "${DEB_PACKAGES[@]}")
  backports=$(missing_packages "${BACKPORT_PACKAGES[@]}")
  [ -z "$base$backports" ] && return 0
  [ -n "$backports" ] && ensure_backports
  as_root apt-get update -qq
  export DEBIAN_FRONTEND=noninteractive
  # shellcheck disable=SC2086
  [ -n "$base" ] && as_root apt-get install -y -qq --no-install-recommends $base
  # shellcheck disable=SC2086
  [ -n "$backports" ] && as_root apt-get install -y -qq --no-install-recommends -t bookworm-backports $backports
  return 0
}

check_node() {
  command -v node >/dev/null || { echo "setup: Node.js 20 is required (node not found)" >&2; exit 1; }
  local major
  major=$(node -p 'process.versions.node.split(".")[0]')
  [ "$major" -ge 20 ] || { echo "setup: Node.js 20 or later is required (found $(node --version))" >&2; exit 1; }
}

install_ui_packages() {
  # npm ci only when the lock file changed since the last install.
  local stamp=ui/node_modules/.package-lock.json
  if [ ! -f "$stamp" ] || [ ui/package-lock.json -nt "$stamp" ]; then
    (cd ui && npm ci --no-audit --no-fund --loglevel=error)
  fi
}

install_debian_packages
check_node
install_ui_packages
