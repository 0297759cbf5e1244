#!/usr/bin/env bash
# Installs the Debian packages a command needs, if any is missing.
#   scripts/install-deps.sh run          build and start the tool (scripts/run.sh)
#   scripts/install-deps.sh test         build and run every test and fuzz target (scripts/test.sh)
#   scripts/install-deps.sh screenshots  scripts/screenshots.sh
#   scripts/install-deps.sh package      build the Debian package (scripts/build-deb.sh)
set -euo pipefail

run=(
  cmake ninja-build g++
  qt6-base-dev libgl-dev
  libqt6svg6  # the SVG plugin that draws the window's icon
  libsqlite3-dev
  fonts-ipafont-gothic
)
case "${1:-}" in
  run) packages=("${run[@]}") ;;
  test)
    packages=("${run[@]}"
      libgtest-dev libgmock-dev libbenchmark-dev
      clang libclang-rt-14-dev  # scripts/fuzz.sh: the fuzz targets and libFuzzer
      wine wine64 gcc-mingw-w64-x86-64-win32  # the Wine registry backend's tests: wine runs our helper, mingw-w64's C compiler builds it
      xvfb xauth xdotool  # the registry editor's question answered on a real X display
    ) ;;
  screenshots) packages=("${run[@]}" xvfb xauth imagemagick xdotool) ;;
  package)
    packages=("${run[@]}" debhelper dpkg-dev)
    # debian/control: the Wine helper is built into the amd64 package
    [[ $(dpkg --print-architecture) == amd64 ]] && packages+=(gcc-mingw-w64-x86-64-win32)
    ;;
  *)
    echo "usage: $0 run|test|screenshots|package" >&2
    exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  echo "These Debian packages are missing and this is not root (and there is no sudo): ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
