#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for SECONDS (default 60) over its corpus
# in fuzz/corpus/<target>/. New inputs go to a scratch folder, never into the repository;
# a crash leaves its input there and ends the script with a failure.
#
#   scripts/fuzz.sh [SECONDS]
#
# Environment: QUILL_FUZZ_BUILD (build folder, default build-fuzz), QUILL_FUZZ_WORK (scratch
# folder, default a new temp folder, removed when every target passed), QUILL_FUZZ_TARGETS
# (the targets to run, default all five).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${QUILL_FUZZ_BUILD:-build-fuzz}
targets=(${QUILL_FUZZ_TARGETS:-PrivateProfileFuzz RegFileFuzz ItemCodeFuzz RegistryNameFuzz CommandLineFuzz})

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUILL_FUZZ=ON -DQUILL_BUILD_TESTS=OFF -DQUILL_BUILD_BENCH=OFF >/dev/null
fi
cmake --build "$build" -j 2 --target "${targets[@]}"

if [[ -n "${QUILL_FUZZ_WORK:-}" ]]; then
  work=$QUILL_FUZZ_WORK
  keep=1
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/quill-fuzz-run.XXXXXX")
  keep=0
fi

# The targets' own files (a crash leaves them behind) go to one folder removed at the end;
# on a memory file system where there is one, since every write under test is synced.
parent=${TMPDIR:-/tmp}
[[ -w /dev/shm ]] && parent=/dev/shm
QUILL_FUZZ_TMP=$(mktemp -d "$parent/quill-fuzz-files.XXXXXX")
export QUILL_FUZZ_TMP
trap 'rm -rf "$QUILL_FUZZ_TMP"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
failed=()
for t in "${targets[@]}"; do
  mkdir -p "$work/$t/new" "$work/$t/crashes"
  args=("$work/$t/new" "fuzz/corpus/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048
        -print_final_stats=1 -artifact_prefix="$work/$t/crashes/")
  [[ -f "fuzz/$t.dict" ]] && args+=(-dict="fuzz/$t.dict")
  echo "== $t: $seconds s"
  if ! "$build/bin/$t" "${args[@]}" >"$work/$t/log.txt" 2>&1; then
    failed+=("$t")
    tail -n 60 "$work/$t/log.txt"
  fi
  grep -E '^(#[0-9]+[[:space:]]+DONE|stat::)' "$work/$t/log.txt" || true
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs and logs in $work)" >&2
  exit 1
fi
if [[ $keep -eq 0 ]]; then rm -rf "$work"; else echo "new inputs and logs in $work"; fi
