#!/usr/bin/env bash
# Builds the Debian packages (scripts/package-deb.sh, lintian clean of errors), then tries
# them as an installation would: the dependencies they declare must be installable on this
# Debian (apt's simulation), the desktop entry must be valid, and the unpacked files must
# work from their installed paths: `wendrix state` run from a scratch root prints the state
# of a new workspace, and the server's unit starts the program the package holds. The
# scratch root is removed afterwards; nothing is installed on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t debs < <(bash scripts/package-deb.sh)
app=${debs[0]}
server=${debs[1]}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

for deb in "$app" "$server"; do
  # Every dependency resolves to a package of this distribution.
  apt-get install --simulate --no-install-recommends "./$(realpath --relative-to=. "$deb")" >"$scratch/apt.log" 2>&1 ||
    { cat "$scratch/apt.log" >&2; fail "the dependencies of $(basename "$deb") cannot be installed"; }
done
depends=$(dpkg-deb --field "$app" Depends)
for needed in libwebkit2gtk-4.1-0 libgtk-3-0 libayatana-appindicator3-1 libkeybinder-3.0-0 libsecret-1-0 xdg-utils; do
  grep -q "\b$needed\b" <<<"$depends" || fail "wendrix does not depend on $needed: $depends"
done
grep -q '\badduser\b' <<<"$(dpkg-deb --field "$server" Depends)" || fail "wendrix-server does not depend on adduser"

root="$scratch/root"
mkdir -p "$root"
dpkg-deb --extract "$app" "$root"
dpkg-deb --extract "$server" "$root"

desktop_file="$root/usr/share/applications/wendrix.desktop"
desktop-file-validate "$desktop_file" || fail "wendrix.desktop is not a valid desktop entry"
grep -qx 'Exec=wendrix' "$desktop_file" && grep -qx 'Icon=wendrix' "$desktop_file" &&
  grep -qx 'StartupWMClass=Wendrix' "$desktop_file" || fail "wendrix.desktop does not start wendrix with its icon"
for size in 16x16 32x32 128x128 256x256; do
  [ -s "$root/usr/share/icons/hicolor/$size/apps/wendrix.png" ] || fail "no $size icon in the hicolor theme"
done
[ -s "$root/usr/share/icons/hicolor/scalable/apps/wendrix.svg" ] || fail "no scalable icon in the hicolor theme"

# The launcher on PATH runs from the installed tree (and starts nothing from the build tree).
home="$scratch/home"
mkdir -p "$home"
state=$(env -i PATH=/usr/bin:/bin HOME="$home" DBUS_SESSION_BUS_ADDRESS=disabled: LANG=C.UTF-8 \
  "$root/usr/bin/wendrix" state --data-dir "$home/data" 2>"$scratch/state.err") ||
  { cat "$scratch/state.err" >&2; fail "wendrix state failed from the installed path"; }
node -e 'const s = JSON.parse(process.argv[1]); if (!Array.isArray(s.tasks) || !Array.isArray(s.taskSections)) process.exit(1);' \
  "$state" || fail "wendrix state printed no workspace state: $state"
[ -x "$root/usr/lib/wendrix/wendrix-desktop" ] || fail "the desktop application is not beside the launcher"

unit="$root/lib/systemd/system/wendrix-server.service"
exec_start=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$exec_start" = /usr/bin/wendrix-server ] || fail "the unit starts $exec_start"
"$root$exec_start" --help >/dev/null || fail "the packaged wendrix-server does not run"
echo "package test: $(basename "$app") and $(basename "$server") pass"
