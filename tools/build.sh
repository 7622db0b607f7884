#!/usr/bin/env bash
# Installs what is missing, configures and builds into ./build (or the folder given as $1)
# with every core. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
shift || true
bash tools/install-deps.sh
cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" -j"$(nproc)"
