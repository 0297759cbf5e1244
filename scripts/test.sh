#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UBSan and runs every test headless.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset debug
cmake --build --preset debug -j "$(nproc)"
QT_QPA_PLATFORM=offscreen ctest --preset debug -j "$(nproc)"
# Each fuzz target briefly over its corpus, where clang and its fuzzer runtime are installed.
if command -v clang++ >/dev/null &&
   [[ $(dpkg-query -W -f='${Status}' libclang-rt-14-dev 2>/dev/null || true) == "install ok installed" ]]; then
  scripts/fuzz.sh 10
fi
