/* The binary interface between the runtime and a BIOS module (a shared library built at run
 * time from a player's BIOS image): the CPU context, the backend records a module hands back,
 * the dispatch rows of its generated code, and the two callback tables it receives. Plain C99
 * so that gcc and tcc compile modules against it; the runtime includes it too and checks
 * every record against its own definitions at compile time. In C++ the declarations live in
 * the namespace qm_module_abi so that they sit beside the runtime's own. */
#ifndef QM_BIOS_MODULE_ABI_H
#define QM_BIOS_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace qm_module_abi {
extern "C" {
#endif

enum {
    /* Tied to the layout of the records a module shares with the runtime: a change to them
       that keeps this number does not build (bios_module_abi_layout.h). */
    PSX_BIOS_MODULE_ABI = 0x00020002,
    /* Bumped from 0x0BEA7895 when modules began to mark the kernel's context-restore routine:
       a module cached by an older build lacks that escape and is rebuilt once. */
    PSX_BIOS_MODULE_CODEGEN_HASH = 0x0BEA7896,
    PSX_OVERLAY_CALLBACK_SLOTS = 52,
    PSX_BIOS_MODULE_CALLBACK_SLOTS = 24
};

typedef uint32_t (*PsxReadFn)(uint32_t addr);
typedef void (*PsxWriteFn)(uint32_t addr, uint32_t value);

typedef struct CPUState {
    uint32_t gpr[32];
    uint32_t pc; /* next/resume PC handed between native code and the dispatcher; 0 = none */
    uint32_t hi;
    uint32_t lo;
    uint32_t cop0[32];
    uint32_t cop2_data[32];
    uint32_t cop2_ctrl[32];
    PsxReadFn read_word;
    PsxWriteFn write_word;
    PsxReadFn read_half;
    PsxWriteFn write_half;
    PsxReadFn read_byte;
    PsxWriteFn write_byte;
    uint64_t muldiv_busy_until;
    uint64_t gte_busy_until;
    uint8_t load_countdown[33];
    uint8_t load_slot;
    uint8_t load_prev;
    uint8_t load_pending;
    uint32_t load_latency;
} CPUState;

typedef void (*PSXGuestFn)(CPUState *cpu);

typedef struct PSXDispatchEntry {
    uint32_t address; /* physical, rows strictly ascending */
    uint32_t reserved;
    PSXGuestFn function;
} PSXDispatchEntry;

typedef struct PSXBiosImage {
    uint32_t kbless_ram_lo;
    uint32_t kbless_ram_hi;
    uint32_t kbless_rom_off;
    uint32_t shell_entry_phys;
    uint32_t deliver_event_ret;
    uint32_t size;
    uint32_t crc32;
    uint32_t image_wordsum;
    const char *sha256;
    const char *image_id;
    uint32_t bundled;
} PSXBiosImage;

typedef struct PSXBiosKernelBody {
    uint32_t dispatch_addr;
    uint32_t body_start;
    uint32_t body_end;
} PSXBiosKernelBody;

typedef struct PSXBiosKernelPatchRange {
    uint32_t start;
    uint32_t end;
} PSXBiosKernelPatchRange;

typedef void (*PSXBiosDispatchFn)(CPUState *cpu, uint32_t target);
typedef void (*PSXBiosDispatchCallFn)(CPUState *cpu, uint32_t target, uint32_t return_pc);

typedef struct PSXBiosBackend {
    const PSXBiosImage *image;
    PSXBiosDispatchFn dispatch;
    PSXBiosDispatchCallFn dispatch_call;
    const PSXBiosKernelBody *kernel_bodies;
    uint32_t kernel_body_count;
    const PSXBiosKernelPatchRange *kernel_patch_ranges;
    uint32_t kernel_patch_range_count;
} PSXBiosBackend;

/* A slot whose function has no fixed parameter list here; callers cast it. */
typedef void (*PsxOpaqueFn)(void);

/* The runtime callback table of native code built outside the program, 52 slots in this
 * order. Slot 7 is reserved and always null. */
typedef struct OverlayCallbacks {
    int (*dispatch_call)(CPUState *cpu, uint32_t target, uint32_t return_pc);     /* 0 */
    void (*check_interrupts)(CPUState *cpu);                                      /* 1 */
    void (*check_interrupts_at)(CPUState *cpu, uint32_t pc);                      /* 2 */
    void (*cpu_charge)(uint32_t cycles);                                          /* 3 */
    void (*gte_execute)(CPUState *cpu, uint32_t command);                         /* 4 */
    int (*syscall)(CPUState *cpu, uint32_t code);                                 /* 5 */
    void (*unknown_dispatch)(CPUState *cpu, uint32_t target, uint32_t phys);      /* 6 */
    void *reserved7;                                                              /* 7 */
    void (*restore_state_escape)(void);                                           /* 8 */
    int32_t *call_bail;                                                           /* 9 */
    uint64_t *bail_first;                                                         /* 10 */
    uint64_t *bail_resolved;                                                      /* 11 */
    PsxOpaqueFn ws_backdrop_x;                                                    /* 12 */
    PsxOpaqueFn ws_x_margin;                                                      /* 13 */
    PsxOpaqueFn ws_sprite_tag;                                                    /* 14 */
    PsxOpaqueFn ws_backdrop_value;                                                /* 15 */
    void (*native_bad_entry)(CPUState *cpu, uint32_t owner, uint32_t pc);         /* 16 */
    uint32_t (*load_word_slow)(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t use_mask); /* 17 */
    uint16_t (*load_half_slow)(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t use_mask); /* 18 */
    uint8_t (*load_byte)(CPUState *cpu, uint32_t addr, uint32_t rt, uint32_t use_mask);       /* 19 */
    uint32_t (*lwc2_read)(CPUState *cpu, uint32_t addr);                          /* 20 */
    void (*icache_fetch)(CPUState *cpu, uint32_t pc);                             /* 21 */
    uint64_t (*muldiv_set)(CPUState *cpu, uint32_t cycles);                       /* 22 */
    void (*muldiv_stall)(CPUState *cpu);                                          /* 23 */
    uint32_t (*mult_latency_s)(int32_t rs);                                       /* 24 */
    uint32_t (*mult_latency_u)(uint32_t rs);                                      /* 25 */
    void (*gte_stall)(CPUState *cpu);                                             /* 26 */
    void (*gte_read)(CPUState *cpu, uint32_t rt);                                 /* 27 */
    int (*slice_block)(CPUState *cpu, uint32_t block_pc, uint32_t block_cycles, int force); /* 28 */
    uint32_t (*gte_read_data)(CPUState *cpu, uint32_t n);                         /* 29 */
    uint32_t (*gte_read_ctrl)(CPUState *cpu, uint32_t n);                         /* 30 */
    void (*gte_write_data)(CPUState *cpu, uint32_t n, uint32_t v);                /* 31 */
    void (*gte_write_ctrl)(CPUState *cpu, uint32_t n, uint32_t v);                /* 32 */
    void (*rfe_mark_escape)(void);                                                /* 33 */
    PsxOpaqueFn ws_player_x_bound;                                                /* 34 */
    void (*gte_precision_store_word)(uint32_t address, uint32_t n);               /* 35 */
    PsxOpaqueFn ws_depth_bound;                                                   /* 36 */
    PsxOpaqueFn ws_plane_nx;                                                      /* 37 */
    PsxOpaqueFn ws_xclip_bound;                                                   /* 38 */
    PsxOpaqueFn ws_cull_keep_result;                                              /* 39 */
    PsxOpaqueFn ws_aspect_cone_result;                                            /* 40 */
    PsxOpaqueFn ws_angle_widen;                                                   /* 41 */
    int (*game_text_native_ok)(uint32_t addr);                                    /* 42 */
    const void *pgxp_hooks;                                                       /* 43 */
    PsxOpaqueFn ws_screen_x_bound;                                                /* 44 */
    int (*mod_function_entry)(CPUState *cpu, uint32_t pc);                        /* 45 */
    uint32_t *debug_last_store_pc;                                                /* 46 */
    PsxOpaqueFn ws_masked_reject;                                                 /* 47 */
    PsxOpaqueFn ws_nclip_branch;                                                  /* 48 */
    PsxOpaqueFn ws_cull_scale;                                                    /* 49 */
    int32_t (*gte_nclip_exact_sign)(int32_t value, uint32_t site);                /* 50 */
    void (*mod_instruction)(CPUState *cpu, uint32_t pc, uint32_t word);           /* 51 */
} OverlayCallbacks;

/* The five PGXP hooks that slot 43 points to, in this order. */
typedef struct PSXPgxpHooks {
    void (*load)(CPUState *cpu, uint32_t insn, uint32_t addr, uint32_t value);
    void (*store)(CPUState *cpu, uint32_t insn, uint32_t addr, uint32_t value);
    void (*alu)(CPUState *cpu, uint32_t insn, uint32_t result, uint32_t op1, uint32_t op2);
    void (*muldiv)(CPUState *cpu, uint32_t insn, uint32_t hi, uint32_t lo, uint32_t rs_value, uint32_t rt_value);
    void (*cop2)(CPUState *cpu, uint32_t insn, uint32_t value, uint32_t addr);
} PSXPgxpHooks;

/* The second table a module receives, 24 slots of 8 bytes. It lives only for the duration of
 * the init call: a module copies what it keeps. */
typedef struct PSXBiosModuleCallbacks {
    uint64_t size; /* 192 */
    void (*arith_overflow)(CPUState *cpu);
    void (*break_trap)(CPUState *cpu, uint32_t code, uint32_t pc);
    void (*unaligned_access)(CPUState *cpu, uint32_t addr, uint32_t pc);
    void (*rfe_escape_check)(CPUState *cpu);
    int (*dirty_ram_dispatch)(CPUState *cpu, uint32_t target, uint32_t stop_pc);
    int (*dirty_ram_is_dirty)(uint32_t addr);
    int (*dirty_ram_text_native_ok)(uint32_t phys);
    int (*kernel_bless_dispatchable)(uint32_t phys);
    int (*game_address_in_text)(uint32_t addr);
    int (*fntrace_is_game_started)(void);
    void (*fntrace_record)(CPUState *cpu, uint32_t target);
    void (*debug_server_trace_dispatch)(uint32_t addr);
    void (*debug_server_log_probe)(void);
    void (*segment_miss_record_kind)(uint32_t target, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                     uint32_t kind);
    int (**bios_hle_hook)(CPUState *cpu, uint32_t phys_target);
    int32_t *dispatch_depth;
    uint64_t *dispatch_static_hits;
    uint32_t *debug_current_func_addr;
    uint64_t *bail_flattened;
    uint32_t *ram_mask;
    uint64_t *frame_count;
    int32_t *mod_guest_functions;
    int (*mod_dispatch_guest_function)(CPUState *cpu, uint32_t target);
} PSXBiosModuleCallbacks;

/* The four exports a module offers. */
typedef uint32_t (*PSXBiosModuleAbiFn)(void);
typedef uint32_t (*PSXBiosModuleCodegenHashFn)(void);
typedef int (*PSXBiosModuleInitFn)(const OverlayCallbacks *callbacks, const PSXBiosModuleCallbacks *module_callbacks);
typedef const PSXBiosBackend *(*PSXBiosModuleBackendFn)(void);

#ifndef __cplusplus
uint32_t psx_bios_module_abi(void);
uint32_t psx_bios_module_codegen_hash(void);
int psx_bios_module_init(const OverlayCallbacks *callbacks, const PSXBiosModuleCallbacks *module_callbacks);
const PSXBiosBackend *psx_bios_module_backend(void);
#endif

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace qm_module_abi */
#endif

#endif /* QM_BIOS_MODULE_ABI_H */
