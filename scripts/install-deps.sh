#!/usr/bin/env bash
# Installs the Debian packages the agent and its tests need, and only those that are missing.
# Usage: scripts/install-deps.sh [build|test]   (test = build + what the test suite and CI use)
# The build set also holds what the window needs to run: a colour emoji font for the page's texts.
set -euo pipefail

build_pkgs=(
  g++ cmake ninja-build pkg-config
  libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev ca-certificates
  libsecret-1-dev libbrotli-dev libpng-dev libsodium-dev zlib1g-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  fonts-noto-color-emoji
)
test_pkgs=(
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang-16 libclang-rt-16-dev
  dbus dbus-daemon libglib2.0-bin gnome-keyring libsecret-tools python3-dbusmock
  openssl minisign curl
  xvfb xauth dbus-x11 xdotool x11-utils trayer desktop-file-utils webkit2gtk-driver weston libsoup-3.0-dev
  imagemagick python3-gi gir1.2-glib-2.0
)

want=("${build_pkgs[@]}")
[[ "${1:-build}" == test ]] && want+=("${test_pkgs[@]}")

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# Node.js with npm builds the web front end and runs the test servers; the machine image may bring
# its own build, which is then kept.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The front end's build tool (Vite 8) needs Node.js ^20.19 or >= 22.12; Debian 12's own nodejs is 18.
if ! node -e 'const [M, m] = process.versions.node.split(".").map(Number);
              process.exit((M === 20 && m >= 19) || (M === 22 && m >= 12) || M > 22 ? 0 : 1)'; then
  echo "error: the front-end build needs Node.js ^20.19 or >= 22.12, found $(node --version) at $(command -v node)." >&2
  echo "Install a newer Node.js with npm (see README.md, \"Front-end build\") and run this again." >&2
  exit 1
fi
