#!/usr/bin/env bash
# Installs everything ORV needs to build, test and benchmark on Debian 12.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends \
    build-essential cmake pkg-config \
    qt6-base-dev qt6-base-dev-tools qt6-serialport-dev libqt6serialport6-dev qt6-qpa-plugins libgl-dev \
    libeigen3-dev libgtest-dev libgmock-dev libbenchmark-dev \
    clang-14 libclang-rt-14-dev clang-format \
    rtklib gpsd gpsd-clients faketime socat python3 tzdata \
    xvfb xauth xdotool tidy
