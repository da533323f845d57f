#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the run command need.
# Idempotent: packages already present are skipped, `apt-get update` runs at most once.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build
  libsqlite3-dev libssl-dev nlohmann-json3-dev libsimdjson-dev libasio-dev libicu-dev
  libcurl4-openssl-dev libcpp-httplib-dev libbrotli-dev zlib1g-dev libgtest-dev libgmock-dev
  libbenchmark-dev libcli11-dev libsecret-1-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libkeybinder-3.0-dev libxtst-dev libayatana-appindicator3-dev
  libgdk-pixbuf-2.0-dev librsvg2-bin icoutils icnsutils
  sqlite3 curl ccache
  dbus gnome-keyring libglib2.0-bin
  nodejs
  chromium fonts-dejavu-core
  xvfb xauth openbox trayer xdotool x11-utils imagemagick xclip
  weston xwayland
  libboost-dev libpq-dev postgresql nginx dict-freedict-eng-rus
  # The Debian packages: built with dpkg-dev, checked with lintian and desktop-file-validate.
  dpkg-dev lintian desktop-file-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # PostgreSQL and nginx are for tests, which start their own instances: keep the packages
  # from starting system services on ports 80 and 5432 (Debian's policy-rc.d convention).
  policy=""
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    policy=/usr/sbin/policy-rc.d
    printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
    $SUDO chmod 755 "$policy"
  fi
  $SUDO apt-get update -qq >/dev/null
  status=0
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || status=$?
  [ -z "$policy" ] || $SUDO rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi

# Debian's own nodejs comes without npm; NodeSource's carries it.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends npm >/dev/null
fi
