#!/usr/bin/env bash
# Builds the Debian package of this tree with debhelper (debian/) into build/deb/:
# quilltool_VERSION_ARCH.deb. The tree is copied first, so that dpkg-buildpackage's build
# folder and its results next to the source stay out of the work tree. Runs lintian on the
# package when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package

out=$PWD/build/deb
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/quilltool
mkdir -p "$src" "$out"
tar --exclude=./build --exclude=./.git --exclude='./obj-*' -cf - . | tar -C "$src" -xf -
(cd "$src" && dpkg-buildpackage -b -us -uc -j"$(nproc)")
rm -f "$out"/quilltool_*
mv "$work"/quilltool_* "$out"/
deb=$(ls "$out"/quilltool_*.deb | grep -v dbgsym)
echo "Built: $deb"
if command -v lintian >/dev/null; then
  lintian --pedantic --info "$deb" || true
fi
