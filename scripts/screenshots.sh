#!/usr/bin/env bash
# Takes the README's pictures of the three pages: docs/screenshot-easy.png,
# docs/screenshot-detail.png and docs/screenshot-mode.png. The tool runs on a fresh demo
# installation in a temp folder (the demo under build/demo is not touched), on its own Xvfb
# display, and the pages are turned with Ctrl+Tab as a user would.
# Builds the app preset first; with QUILL_BIN_DIR set, uses the quilltool and
# quill-regedit found there instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh screenshots

if [[ -n "${QUILL_BIN_DIR:-}" ]]; then
  bin_dir=$QUILL_BIN_DIR
else
  cmake --preset app >/dev/null
  cmake --build --preset app -j "$(nproc)"
  bin_dir=build/app/bin
fi

work=$(mktemp -d)
xvfb_pid=
tool_pid=
cleanup() {
  local pid
  for pid in $tool_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

scripts/demo-install.sh "$bin_dir" "$work/demo" >/dev/null

# Xvfb picks a free display itself and writes its number to the descriptor.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
for _ in $(seq 100); do
  if read -r -t 0.1 display <&"$display_fd" && [[ -n "$display" ]]; then break; fi
done
exec {display_fd}<&-
if [[ -z "$display" ]]; then
  echo "Xvfb did not start:" >&2
  cat "$work/xvfb.log" >&2
  exit 1
fi
export DISPLAY=:$display

QT_QPA_PLATFORM=xcb QUILL_REGISTRY_DIR=$work/demo/registry "$work/demo/QuillTool/quilltool" \
  >"$work/quilltool.log" 2>&1 &
tool_pid=$!

window=$(timeout 20 xdotool search --sync --onlyvisible --name '^QuillTool Ver\.2$' | head -n 1 || true)
if [[ -z "$window" ]]; then
  echo "The tool's window did not appear:" >&2
  cat "$work/quilltool.log" >&2
  exit 1
fi
# No window manager: the keyboard focus is given to the window directly.
xdotool windowfocus --sync "$window"
sleep 1

# The window's place on the screen, for cropping the root window's picture.
eval "$(xdotool getwindowgeometry --shell "$window")"
mkdir -p docs
previous=
shoot() {
  local file=docs/screenshot-$1.png
  sleep 0.5
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage -strip "png8:$file"
  if [[ -n "$previous" ]] && cmp -s "$previous" "$file"; then
    echo "$file shows the same as $previous: the page did not change" >&2
    exit 1
  fi
  previous=$file
  echo "$file"
}

shoot easy
xdotool key --clearmodifiers ctrl+Tab
shoot detail
xdotool key --clearmodifiers ctrl+Tab
shoot mode
