// Compiled game code: the game's resident text carried as native functions, entered only
// after the code guard has compared it with the reference image.
//
// The game unit brings three constant tables (the seam): its dispatch rows, the code ranges
// of its functions and a per-word index from the first indexed address. A build without a
// generated game unit links an empty default, so nothing here finds a row and no game text
// runs natively.
#pragma once
#include "core/cpu/cpu_state.h"
#include "util/types.h"

extern "C" {

typedef void (*PSXGameFn)(CPUState *cpu);

// A function entry (resume 0) or a continuation point (resume = pc) of the game unit.
struct PSXGameDispatchEntry {
    u32 pc;            // KSEG0 guest address
    u32 resume;        // handed to the function in `pc`: 0 starts it at its entry
    u32 range_offset;  // first row of the function's code ranges in k_psx_game_code_ranges
    u32 range_count;   // number of those rows
    PSXGameFn function;
};

// The seam, defined by the generated game unit or by the empty default.
extern const PSXGameDispatchEntry k_psx_game_dispatch[];
extern const u32 k_psx_game_dispatch_count;
// Rows of (KSEG0 start, length in bytes), followed by a zero row.
extern const u32 k_psx_game_code_ranges[][2];
extern const u32 k_psx_game_code_range_count;  // rows before the zero row
// One entry per instruction word from k_psx_game_dispatch_index_base: 0 = no row, else the
// 1-based number of its row in k_psx_game_dispatch.
extern const u16 k_psx_game_dispatch_index[];
extern const u32 k_psx_game_dispatch_index_count;
extern const u32 k_psx_game_dispatch_index_base;  // guest address of the first indexed word

// 1 when addr lies in the game's resident text, in any segment: physically from the start of
// the unit's lowest code range to the end of its highest (0x12000-0x13FFF for a unit without
// code).
int psx_game_address_in_text(u32 addr);
// 1 when the game unit has a row (entry or continuation) for exactly this address.
int psx_game_is_function_entry(u32 addr);
// 1 when addr has a row and the code guard accepts its function's code ranges.
int psx_game_text_native_ok(u32 addr);
// The same check under the name the interpreter's hand-over uses.
int psx_game_text_native_ok_full(u32 addr);
// The row for addr when the code guard's kept answer accepts its function's code ranges, else
// null (also when the answer must first be worked out: psx_game_text_native_ok does that).
// Reads only; counts nothing.
const PSXGameDispatchEntry *psx_game_text_native_row_cached(u32 addr);
// Runs a row found for addr with no guard question in between: the interrupt check on entry,
// then the function (`pc` as the function left it).
void psx_dispatch_game_row(CPUState *cpu, u32 addr, const PSXGameDispatchEntry *row);
// Runs the compiled code at addr: 1 when it ran (`pc` as the function left it), 0 when addr
// has no row or the guard refuses, in which case nothing has happened.
int psx_dispatch_game_compiled(CPUState *cpu, u32 addr);

}  // extern "C"
