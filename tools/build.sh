#!/usr/bin/env bash
# Installs what is missing, configures and builds into ./build (or the folder given as $1)
# with every core. Extra arguments go to CMake's configure step. With --play first, only the
# program and what it runs on are built (QuillBIOS, the stand-in title's disc, its game unit
# and game.toml); without it, everything, tests and benchmarks included.
set -euo pipefail
cd "$(dirname "$0")/.."
target=()
if [[ "${1:-}" == "--play" ]]; then
  target=(--target quillmere)
  shift
fi
build_dir=${1:-build}
shift || true
bash tools/install-deps.sh
cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" -j"$(nproc)" "${target[@]}"
