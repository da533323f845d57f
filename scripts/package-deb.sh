#!/usr/bin/env bash
# Builds the Debian packages wendrix_VERSION_ARCH.deb (the desktop application and the
# `wendrix` command line) and wendrix-server_VERSION_ARCH.deb (the server and its systemd
# unit) from the build tree, with Debian's own tools: dpkg-shlibdeps declares the shared
# libraries' packages, dpkg-gencontrol writes the control files from packaging/debian/,
# dpkg-deb builds. Then lintian checks them when it is installed; an error fails the script.
#
#   bash scripts/package-deb.sh [OUTPUT_DIR]      (default: build/deb)
#
# Reuses build/: only the packaged targets are brought up to date (configured first when
# build/ does not exist yet). Prints the paths of the two packages.
set -euo pipefail
cd "$(dirname "$0")/.."
root_dir=$(pwd)
build=${WENDRIX_BUILD_DIR:-build}
out=$(realpath -m "${1:-$build/deb}")

if [ ! -f "$build/build.ninja" ]; then
  werror=OFF
  [ "${CI:-}" = "true" ] && werror=ON
  cmake -S . -B "$build" -G Ninja -DWENDRIX_WERROR="$werror" >/dev/null
fi
cmake --build "$build" --target wendrix wendrix-desktop wendrix-server wendrix_icon_set -- -j2 >/dev/null

work="$out/work"
rm -rf "$work"
mkdir -p "$work/debian"
cp packaging/debian/control packaging/debian/changelog "$work/debian/"
app="$work/debian/wendrix"
server="$work/debian/wendrix-server"

# Executables lose their debug information and the sections Debian's own packages drop.
put_program() {
  install -D -m 0755 "$1" "$2"
  strip --strip-unneeded --remove-section=.comment --remove-section=.note "$2"
}

# wendrix: `wendrix` starts the desktop application beside it, wendrix-desktop, which is
# no command of its own; /usr/bin/wendrix is a link to it (the launcher finds its sibling
# through /proc/self/exe).
put_program "$build/native/wendrix" "$app/usr/lib/wendrix/wendrix"
put_program "$build/native/wendrix-desktop" "$app/usr/lib/wendrix/wendrix-desktop"
mkdir -p "$app/usr/bin"
ln -s ../lib/wendrix/wendrix "$app/usr/bin/wendrix"
install -D -m 0644 packaging/wendrix.desktop "$app/usr/share/applications/wendrix.desktop"
for size in 16 32 128; do
  install -D -m 0644 "$build/icons/${size}x${size}.png" "$app/usr/share/icons/hicolor/${size}x${size}/apps/wendrix.png"
done
install -D -m 0644 "$build/icons/128x128@2x.png" "$app/usr/share/icons/hicolor/256x256/apps/wendrix.png"
install -D -m 0644 ui/public/icon.svg "$app/usr/share/icons/hicolor/scalable/apps/wendrix.svg"

# wendrix-server: the program and the deployment's unit, which runs it from /usr/bin.
put_program "$build/server/wendrix-server" "$server/usr/bin/wendrix-server"
mkdir -p "$server/lib/systemd/system"
{
  echo "# systemd unit for wendrix-server behind nginx. Not enabled on installation: configure"
  echo "# the server (see /usr/share/doc/wendrix-server), then"
  echo "# \`systemctl enable --now wendrix-server\`."
  sed -e '1,/^\[Unit\]/{/^#/d}' -e 's#/usr/local/bin/wendrix-server#/usr/bin/wendrix-server#g' \
    server/deploy/wendrix-server.service
} >"$server/lib/systemd/system/wendrix-server.service"
chmod 0644 "$server/lib/systemd/system/wendrix-server.service"
install -D -m 0644 server/deploy/nginx-wendrix.conf "$server/usr/share/doc/wendrix-server/examples/nginx-wendrix.conf"

for pkg in wendrix wendrix-server; do
  dir="$work/debian/$pkg"
  install -D -m 0644 packaging/debian/copyright "$dir/usr/share/doc/$pkg/copyright"
  gzip -9n <packaging/debian/changelog >"$dir/usr/share/doc/$pkg/changelog.gz"
  chmod 0644 "$dir/usr/share/doc/$pkg/changelog.gz"
done

cd "$work"
dpkg-shlibdeps -Tdebian/wendrix.substvars debian/wendrix/usr/lib/wendrix/wendrix \
  debian/wendrix/usr/lib/wendrix/wendrix-desktop 2>/dev/null
dpkg-shlibdeps -Tdebian/wendrix-server.substvars debian/wendrix-server/usr/bin/wendrix-server 2>/dev/null
mkdir -p "$out"
for pkg in wendrix wendrix-server; do
  dir="debian/$pkg"
  mkdir -p "$dir/DEBIAN"
  for script in postinst prerm postrm; do
    if [ -f "$root_dir/packaging/debian/$pkg.$script" ]; then
      install -m 0755 "$root_dir/packaging/debian/$pkg.$script" "$dir/DEBIAN/$script"
    fi
  done
  dpkg-gencontrol -p"$pkg" -P"$dir" -Tdebian/"$pkg".substvars
  (cd "$dir" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$dir/DEBIAN/md5sums"
  chmod 0644 "$dir/DEBIAN/md5sums"
  find "$dir" -type d -exec chmod 0755 {} +
  dpkg-deb --root-owner-group -Zxz --build "$dir" "$out" >/dev/null
done
cd "$root_dir"

version=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
arch=$(dpkg --print-architecture)
debs=("$out/wendrix_${version}_${arch}.deb" "$out/wendrix-server_${version}_${arch}.deb")
if command -v lintian >/dev/null 2>&1; then
  # Errors fail the build; warnings and notes are printed for the reader.
  lintian --fail-on error --suppress-tags no-manual-page "${debs[@]}" >&2
fi
printf '%s\n' "${debs[@]}"
