// In-game text translation: translators' TOML tables in <base>/translations/*.toml replace
// the game's Shift-JIS text at guest function dispatch (redirected argument registers),
// fixed-width labels, in-place messages and separators in RAM, and pre-rendered text in
// VRAM after matching uploads. Untranslated strings can be captured for translators.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {
// Applies pending translated-glyph patches that overlap an uploaded VRAM rectangle.
void text_xlate_vram_upload(int x, int y, int w, int h);
// Called on every dispatch step (the function trace's text hook, set while translation applies
// or captures): looks for text at the dispatched function's arguments. Never changes `pc`.
void text_xlate_on_dispatch(CPUState *cpu, u32 target);

// Sets the language (PSX_LANG first, then `lang` when non-empty), the tables directory
// (<base>/translations when base is non-empty), capture from PSX_XLATE_CAPTURE and the
// PSX_XLATE_LE / PSX_XLATE_ALLOW_NUL switches, then loads the tables.
void text_xlate_init(const char *base, const char *lang);
// Changes the language (PSX_LANG wins when set); reloads only when it differs.
void text_xlate_set_language(const char *lang);
// Debug command ("stats" for null, "glyph", "reload", "vpatch", "todo", anything else: the
// captured strings) answered as JSON into buf; returns the characters written.
int text_xlate_debug_json(const char *cmd, char *buf, int size);
// Full-width Shift-JIS code of an ASCII character (0x8140, the full-width space, for others).
u16 fw_sjis_for_ascii(u32 c);
}
