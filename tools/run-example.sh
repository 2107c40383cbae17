#!/usr/bin/env bash
# Installs the dependencies, builds ORV and runs its main job on bundled data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
if [ "${ORV_SKIP_DEPS:-0}" != 1 ]; then "$root/tools/install-deps.sh"; fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORV_BUILD_TESTS=OFF
cmake --build "$build" -j "$(nproc)" --target orv
out=${ORV_EXAMPLE_OUT:-$root/out/example}
mkdir -p "$out"
conf="$out/example.ini"
cp "$root/resources/example.ini" "$conf" 2>/dev/null || : > "$conf"
QT_QPA_PLATFORM=offscreen "$build/orv" -nw -conf "$conf"
echo "Configuration and outputs are in $out"
