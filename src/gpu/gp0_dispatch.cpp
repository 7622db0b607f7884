// Execution of a complete GP0 command: it is counted by opcode and class, staged (its census
// row and the widescreen steps), then the opcode switch runs its handler.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bus/bus.h"
#include "core/debug_hooks.h"
#include "core/trace/fatal.h"
#include "util/debug_rings.h"
#include "gpu/gp0_commands.h"
#include "gpu/gpu.h"
#include "gpu/gpu_ws_hooks.h"
#include "gpu/renderer.h"

extern "C" {

// Runs the complete command waiting in gp0_cmd_buf, with its opcode taken from the top byte of
// word 0. The command is counted once and staged once, and then the range tests and the switch
// pick its handler. When the shared UI hook claims it, the handler runs twice, and
// ws_shared_ui_copy tells the passes apart. Handlers read the words from the buffer themselves, so
// its contents have to last until the final pass returns.
void gp0_execute_command(void) {
    const u8 op = static_cast<u8>(gp0_cmd_buf[0] >> 24);
    ++gp0_opcode_count[op];
    if (op <= 0x01) ++gp0_nop_count;
    else if (op == 0x02) ++gp0_fill_count;
    else if (op >= 0x80 && op <= 0xDF) ++gp0_copy_count;
    else if (op >= 0xE1 && op <= 0xE6) ++gp0_env_count;
    else if (op >= 0x20 && op <= 0x7F) ++gp0_draw_count;
    gp0_stage_command(op);
    if (g_gpu_ws.shared_ui_command(op)) {
        ws_shared_ui_copy = 0;
        gp0_dispatch_command(op);
        ws_shared_ui_copy = 1;
        gp0_dispatch_command(op);
        ws_shared_ui_copy = -1;
        return;
    }
    gp0_dispatch_command(op);
}

void gp0_stage_command(u8 op) {
    // The census takes drawing opcodes 20h-7Fh, while the widescreen stage below runs for every
    // opcode, environment and copy commands included.
    if (op >= 0x20 && op <= 0x7F && ws_census_on && g_psx_debug_rings) g_gpu_ws.census_record(op);
    g_gpu_ws.command_stage(op);
}

void gp0_dispatch_command(u8 opcode) {
    const u32 word = gp0_cmd_buf[0];
    const auto in = [opcode](unsigned lo, unsigned hi) { return opcode >= lo && opcode <= hi; };
    // These opcodes do nothing and return quietly. 1Fh is left out of the range on purpose of the
    // halt below, which also catches F0h-FEh.
    if (opcode <= 0x01 || in(0x03, 0x1E) || opcode == 0xE0 || in(0xE7, 0xEF) || opcode == 0xFF) return;
    if (opcode == 0x02) return gp0_exec_fill_rect();
    if (in(0x20, 0x3F)) return gp0_exec_polygon(opcode);
    if (in(0x40, 0x47) || in(0x50, 0x57)) return gp0_exec_line(opcode);
    if (in(0x60, 0x7F)) return gp0_exec_rectangle(opcode);
    if (in(0x80, 0x9F)) return gp0_exec_copy_rect();
    if (in(0xA0, 0xBF)) return gp0_exec_cpu_to_vram_setup();
    if (in(0xC0, 0xDF)) return gp0_exec_vram_to_cpu_setup();
    switch (opcode) {
        case 0xE1:
            return gp0_exec_draw_mode();
        case 0xE2:
            // The low 20 bits stay packed as four 5-bit fields, mask and offset for x and y, and
            // go to the renderer in that form.
            texture_window_value = word & 0xFFFFFu;
            gr_set_texture_window(texture_window_value);
            return;
        case 0xE3:
            return gp0_exec_draw_area_tl();
        case 0xE4:
            return gp0_exec_draw_area_br();
        case 0xE5:
            return gp0_exec_draw_offset();
        case 0xE6:
            set_mask_bit = word & 1u;
            check_mask_bit = (word >> 1) & 1u;
            gr_set_mask_bits(static_cast<int>(set_mask_bit), static_cast<int>(check_mask_bit));
            return;
        default:
            break;
    }
    // 1Fh, and the polyline and non-existent opcodes, which never arrive here from the GP0
    // input.
    char reason[96];
    std::snprintf(reason, sizeof reason, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)",
                  static_cast<unsigned>(opcode), static_cast<unsigned>(word));
    psx_fatal_halt(reason);
}
}
