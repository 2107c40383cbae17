#!/usr/bin/env bash
# Installs the dependencies, builds ORV and runs its main job on bundled data:
# the replay of a ten-minute RTCM 3 recording (resources/example.rtcm3: one
# GPS station, 2025-06-10 12:00:00-12:09:59 GPS time) into RINEX 3
# observation and navigation files.
#   ORV_SKIP_DEPS=1     skip the apt-get step
#   ORV_BUILD_DIR=dir   build directory (default: build/ in the source tree)
#   ORV_EXAMPLE_OUT=dir where the configuration and the outputs go
#                       (default: out/example/ in the source tree)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ORV_BUILD_DIR:-$root/build}
if [ "${ORV_SKIP_DEPS:-0}" != 1 ]; then "$root/tools/install-deps.sh"; fi
# Configured as tools/test.sh does, so both share one build directory; an
# existing build directory keeps its own configuration. Only orv is built.
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "${ORV_JOBS:-$(nproc)}" --target orv

out=${ORV_EXAMPLE_OUT:-$root/out/example}
mkdir -p "$out/rinex"
out=$(cd "$out" && pwd)
export ORV_EXAMPLE_OUT=$out
# Files of an earlier run would be appended to.
rm -f "$out/rinex/"exam*.25O "$out/rinex/"BRDC*.25[PNG] "$out/example.sync"
conf="$out/example.ini"
# The configuration can hold caster passwords: private, as orv keeps it.
(umask 077 && cp "$root/resources/example.ini" "$conf")
chmod 600 "$conf"

# The replay clock is GPS time: the recording's first epoch, 12:00:00 GPS.
QT_QPA_PLATFORM=offscreen "$build/orv" -nw -conf "$conf" \
    -file "$root/resources/example.rtcm3" -format RTCM_3 -date 2025-06-10 -time 12:00:00

echo "Configuration: $conf"
echo "Log:           $(ls "$out"/orv.log_* | head -n 1)"
echo "RINEX observation file(s):"
ls -1 "$out/rinex/"*.25O | sed 's/^/  /'
echo "RINEX navigation file(s):"
ls -1 "$out/rinex/"BRDC* | sed 's/^/  /'
echo "Synchronized observations: $out/example.sync"
