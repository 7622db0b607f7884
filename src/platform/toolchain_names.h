// Names inside the toolchain folder beside the executable ("overlay_toolchain"), shared by the
// overlay compile set-up and the BIOS module builder's probe.
#pragma once

namespace toolchain_names {
inline constexpr const char *folder = "overlay_toolchain";
inline constexpr const char *python = "python/python3";          // the interpreter
inline constexpr const char *compiler_txt = "compiler.txt";      // first line: the gcc to use
inline constexpr const char *overlay_script = "compile_overlays.py";
inline constexpr const char *bios_script = "bios_module_build.py";
inline constexpr const char *game_recompiler = "quillmere-game";  // wrappers around the translator
inline constexpr const char *bios_recompiler = "quillmere-bios";
inline constexpr const char *include_dir = "include";
inline constexpr const char *tcc = "tcc/tcc";
}  // namespace toolchain_names
