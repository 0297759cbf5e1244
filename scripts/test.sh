#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh test
cmake --preset debug
cmake --build --preset debug -j "$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --preset debug -j "$(nproc)"
# Each fuzz target briefly over its corpus (install-deps.sh test installs clang and libFuzzer).
scripts/fuzz.sh 10
