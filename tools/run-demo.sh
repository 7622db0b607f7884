#!/usr/bin/env bash
# Runs the built program as a player starts it: no --bios (the bundled QuillBIOS beside it is
# used) and the stand-in title's game.toml and disc beside it. Without a display (neither
# DISPLAY nor WAYLAND_DISPLAY set) it runs headless. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${QM_BUILD_DIR:-build}
args=()
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  args+=(--headless)
fi
exec "$build_dir/quillmere" "${args[@]}" "$@"
