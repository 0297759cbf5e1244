#!/usr/bin/env bash
# Builds the tool and starts it on the demo installation (made on first use under
# build/demo: the programs with the sample profile file, and a registry seeded from demo/).
# Builds only the two programs (the app preset: Release, no tests, no benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."

# Said before anything is installed or built; the tool itself checks the display in more
# detail (a display that does not answer, a missing Qt plugin) when it starts.
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are unset); run it under Xvfb: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi

scripts/install-deps.sh run
cmake --preset app >/dev/null
cmake --build --preset app -j "$(nproc)"

demo=build/demo
scripts/demo-install.sh build/app/bin "$demo"
export QUILL_REGISTRY_DIR=$PWD/$demo/registry
exec "$demo/QuillTool/quilltool" "$@"
