#!/usr/bin/env bash
# Lays out a demo installation: the programs from BIN_DIR beside the sample profile file in
# DEMO_DIR/QuillTool, and a registry in DEMO_DIR/registry seeded from demo/seed.reg. A
# profile file or registry already there is kept, so that the demo keeps what was applied.
#   scripts/demo-install.sh BIN_DIR DEMO_DIR
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 BIN_DIR DEMO_DIR" >&2
  exit 2
fi
bin_dir=$1
demo_dir=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)

install_dir=$demo_dir/QuillTool
mkdir -p "$install_dir"
cp -f "$bin_dir/quilltool" "$bin_dir/quill-regedit" "$install_dir/"
for f in "$source_dir"/demo/*.ini; do
  [[ -e "$f" ]] || continue
  [[ -e "$install_dir/$(basename "$f")" ]] || cp "$f" "$install_dir/"
done

registry_dir=$(cd "$demo_dir" && pwd)/registry
if [[ ! -e "$registry_dir/machine.db" ]]; then
  mkdir -p "$registry_dir"
  QUILL_REGISTRY_DIR=$registry_dir "$install_dir/quill-regedit" /S "$source_dir/demo/seed.reg"
  echo "Demo registry seeded in $registry_dir"
fi
