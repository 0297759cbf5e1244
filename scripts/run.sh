#!/usr/bin/env bash
# Builds the tool and starts it on the demo installation (made on first use under
# build/demo: the programs with the sample profile file, and a registry seeded from demo/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it under Xvfb: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

demo=build/demo
scripts/demo-install.sh build/release/bin "$demo"
export QUILL_REGISTRY_DIR=$PWD/$demo/registry
exec "$demo/QuillTool/quilltool" "$@"
