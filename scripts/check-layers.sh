#!/usr/bin/env bash
# Fails when a file includes a project header from a layer it may not use. Arrows point
# down only: shell -> pages -> storage -> resources -> platform; regedit uses platform, and
# pages asks regedit's parser about backups.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [platform]="platform"
  [resources]="resources platform"
  [storage]="storage resources platform"
  [regedit]="regedit platform"
  [pages]="pages storage resources platform regedit"
  [shell]="shell pages storage resources platform"
)

status=0
for layer in "${!allowed[@]}"; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    header=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${hit#*:}")
    folder=${header%%/*}
    [[ "$header" == */* ]] || continue                  # generated or local headers
    [[ -n "${allowed[$folder]+x}" ]] || continue        # not a layer of ours
    if [[ " ${allowed[$layer]} " != *" $folder "* ]]; then
      echo "$file includes $header: $layer/ may not use $folder/" >&2
      status=1
    fi
  done < <(grep -rn --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include "' "$layer" | cut -d: -f1,3-)
done
[[ $status -eq 0 ]] && echo "layers: every include points down"
exit $status
