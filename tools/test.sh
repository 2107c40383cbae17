#!/usr/bin/env bash
# Installs the dependencies, checks the formatting, builds ORV with its tests,
# runs the fuzz targets briefly, then the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
if [ "${ORV_SKIP_DEPS:-0}" != 1 ]; then "$root/tools/install-deps.sh"; fi
"$root/tools/check-format.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)"
if [ "${ORV_SKIP_FUZZ:-0}" != 1 ]; then "$root/tools/fuzz.sh" "${ORV_FUZZ_SECONDS:-30}"; fi
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 600
