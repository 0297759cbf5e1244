#!/usr/bin/env bash
# Builds the tool and starts it on the demo installation (made on first use under
# build/demo: the programs with the sample profile file, and a registry seeded from demo/).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

demo=build/demo
install_dir=$demo/QuillTool
mkdir -p "$install_dir"
cp -f build/release/bin/quilltool build/release/bin/quill-regedit "$install_dir/"
for f in demo/*.ini; do
  [[ -e "$f" ]] || continue
  [[ -e "$install_dir/$(basename "$f")" ]] || cp "$f" "$install_dir/"
done

export QUILL_REGISTRY_DIR=$PWD/$demo/registry
if [[ ! -e "$QUILL_REGISTRY_DIR/machine.db" ]]; then
  mkdir -p "$QUILL_REGISTRY_DIR"
  "$install_dir/quill-regedit" /S demo/seed.reg
  echo "Demo registry seeded in $QUILL_REGISTRY_DIR"
fi
exec "$install_dir/quilltool" "$@"
