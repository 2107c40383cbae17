#!/usr/bin/env bash
# Builds the libFuzzer targets with clang's sanitizers and runs each for
# the given number of seconds (default 30). Fails when a target finds a crash.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-30}
build=${ORV_FUZZ_BUILD_DIR:-$root/build-fuzz}
ls "$root"/fuzz/*_fuzz.cpp > /dev/null 2>&1 || { echo "no fuzz targets"; exit 0; }
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DORV_BUILD_FUZZ=ON -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link -fno-sanitize-recover=undefined" \
    -DCMAKE_C_FLAGS="-fsanitize=address,undefined -fsanitize=fuzzer-no-link" > "$build.cmake.log"
targets=$(for f in "$root"/fuzz/*_fuzz.cpp; do basename "$f" .cpp; done)
cmake --build "$build" -j "$(nproc)" --target $targets > "$build.build.log" || { tail -40 "$build.build.log"; exit 1; }
# All targets at once, one core each.
pids=()
for t in $targets; do
    mkdir -p "$build/corpus/$t"
    seeds="$root/fuzz/seeds/$t"
    args=("$build/corpus/$t")
    [ -d "$seeds" ] && args+=("$seeds")
    echo "fuzz: $t for ${secs}s"
    # -timeout: an input that takes longer is a hang (a transport that spins), not slowness.
    QT_QPA_PLATFORM=offscreen "$build/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=2048 -timeout=20 \
        -artifact_prefix="$build/$t-" "${args[@]}" > "$build/$t.log" 2>&1 &
    pids+=("$!")
done
fail=0
i=0
for t in $targets; do
    if ! wait "${pids[$i]}"; then
        echo "fuzz: $t failed"; tail -40 "$build/$t.log"; fail=1
    fi
    i=$((i + 1))
done
exit $fail
