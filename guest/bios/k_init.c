/* QuillBIOS kernel set-up: the kernel's variables, its tables and the table of tables at 0x100,
 * the call tables, the default priority chains and the low-RAM words programs read. k_init is
 * called once by the boot path while BEV is still set; k_set_conf then takes the table sizes
 * a disc's SYSTEM.CNF asks for. Also the calls about the machine and the kernel's
 * configuration: GetSystemInfo (A0h:B4h), SetMem (A0h:9Fh), SetConf and GetConf (A0h:9Ch,
 * 9Dh; GetConf is in k_entry.S), InstallExceptionHandlers (C0h:07h), GetB0Table and
 * GetC0Table (B0h:57h, 56h). */
#include "k_kernel.h"

EvCB k_events[EVENT_CAPACITY];
TCB k_threads[THREAD_CAPACITY];
u32 k_conf[4] __attribute__((aligned(16)));
u32 k_pcb;
ChainEntry *k_chains[4][2];
u32 k_b_table[0x60];
u32 k_c_table[0x20];
u32 k_exc_stack[0x400] KBUF;

extern u32 __kbss_start[], __kbss_end[];
extern u32 k_version_slot[];
extern const u32 k_a_init[0xC0], k_b_init[0x60], k_c_init[0x20];

/* The table of tables: {address, size in bytes} pairs from 0x100. */
#define TABLES(n) KWORD(0x80000100u + 4u * (n))
enum { T_EXCB = 0, T_PCB = 2, T_TCB = 4, T_EVCB = 8, T_FCB = 16, T_DCB = 20 };

static void publish_table_sizes(void) {
    TABLES(T_TCB + 1) = k_thread_count * sizeof(TCB);
    TABLES(T_EVCB + 1) = k_event_count * sizeof(EvCB);
}

/* The number of EvCBs and TCBs (0: the default; more than the capacity: the capacity). */
void k_set_conf(u32 events, u32 threads) {
    k_event_count = events == 0 ? EVENTS_DEFAULT : events < EVENT_CAPACITY ? events : EVENT_CAPACITY;
    k_thread_count = threads == 0 ? THREADS_DEFAULT : threads < THREAD_CAPACITY ? threads : THREAD_CAPACITY;
    publish_table_sizes();
}

static void fill_table(u32 *table, const u32 *init, u32 n, void (*unknown)(void)) {
    for (u32 i = 0; i < n; ++i) table[i] = init[i] ? init[i] : (u32)unknown;
}

/* AdjustA0Table (C0h:1Ch): the A table's file and TTY entries are the B table's. */
u32 k_adjust_a0_table(void) {
    for (u32 i = 0; i < 10; ++i) k_a_table[i] = k_b_table[0x32 + i];
    for (u32 i = 0; i < 4; ++i) k_a_table[0x3B + i] = k_b_table[0x3C + i];
    return 0;
}

void k_init(void) {
    for (u32 *p = __kbss_start; p < __kbss_end; ++p) *p = 0;
    KWORD(QB_TTY_COUNT_ADDR) = 0;

    /* Low RAM: the RAM size in MB and its two neighbours; the table of tables. */
    KWORD(0x80000060u) = 2;
    KWORD(0x80000064u) = 0;
    KWORD(0x80000068u) = 0xFF;
    for (u32 i = 0; i < 0x58 / 4; ++i) TABLES(i) = 0;
    TABLES(T_EXCB) = KSEG0(k_chains);
    TABLES(T_EXCB + 1) = sizeof k_chains;
    TABLES(T_PCB) = KSEG0(&k_pcb);
    TABLES(T_PCB + 1) = 4;
    TABLES(T_TCB) = KSEG0(k_threads);
    TABLES(T_EVCB) = KSEG0(k_events);

    for (u32 i = 0; i < THREAD_CAPACITY; ++i) k_threads[i].status = TCB_FREE;
    k_threads[0].status = TCB_USED;
    k_pcb = KSEG0(&k_threads[0]);
    k_set_conf(0, 0);
    k_conf[2] = 0x801FFF00u;

    fill_table(k_a_table, k_a_init, 0xC0, k_a0_unknown);
    fill_table(k_b_table, k_b_init, 0x60, k_b0_unknown);
    fill_table(k_c_table, k_c_init, 0x20, k_c0_unknown);
    k_adjust_a0_table();

    /* The version slot: ORI v0, v0, date. */
    volatile u32 *slot = k_version_slot;
    *slot = (*slot & 0xFFFF0000u) | QB_KERNEL_VERSION;

    k_heap_setup();
    k_files_init();
    k_card_init_state();
    k_exit_hook = KSEG0(&k_default_exit);
    k_default_exit.ra = (u32)k_return_from_exception;
    k_default_exit.sp = KSEG0(&k_exc_stack[0x400 - 1]);

    /* The default chains, as the console's kernel queues them: system calls at priority 0,
     * the vertical blank and the root counters at 1, the default handler at 3. */
    k_enqueue_syscall_handler(0);
    k_enqueue_timer_and_vblank(1);
    k_init_def_int(3);

    I_STAT = 0;
    I_MASK = 0x01u; /* the vertical blank; the root counters' lines when a program starts them */
}

/* ------------------------------------------------------------------------------------------
 * The machine and the kernel's configuration */

static const char s_version[] = "QuillBIOS";

/* GetSystemInfo (A0h:B4h). */
u32 k_get_system_info(u32 i) {
    static const u32 rest[15] = {0, 3, 0, 0, 0, 0, 0, 0x400, 0, 0x200, 0, 0, 1, 1, 1};
    if (i == 0) return k_version();
    if (i == 2) return (u32)s_version;
    if (i == 5) return KWORD(0x80000060u) << 10;
    return i < 15 ? rest[i] : 0;
}

/* SetMem (A0h:9Fh): 2 or 8 MB of RAM, in the memory control and at 0x60. */
u32 k_set_mem(u32 mb) {
    if (mb != 2 && mb != 8) return 0;
    IO32(0x1060u) = mb == 2 ? 0x888u : 0xB88u;
    KWORD(0x80000060u) = mb;
    return 0;
}

/* SetConf (A0h:9Ch): new EvCB and TCB counts; every event is closed and every thread but the
 * running one. */
u32 k_set_conf_call(u32 events, u32 threads, u32 stacktop) {
    k_memset(k_events, 0, sizeof k_events);
    for (u32 i = 0; i < THREAD_CAPACITY; ++i)
        if (KSEG0(&k_threads[i]) != k_pcb) k_threads[i].status = TCB_FREE;
    k_set_conf(events, threads);
    k_conf[2] = stacktop;
    return 0;
}

/* InstallExceptionHandlers (C0h:07h): the RAM vector, LUI k0 / ADDIU k0 / JR k0 / NOP. */
u32 k_install_exception_handlers(void) {
    const u32 h = (u32)k_exc_entry;
    KWORD(0x80000080u) = 0x3C1A0000u | (((h + 0x8000u) >> 16) & 0xFFFFu);
    KWORD(0x80000084u) = 0x275A0000u | (h & 0xFFFFu);
    KWORD(0x80000088u) = 0x03400008u;
    KWORD(0x8000008Cu) = 0;
    return 0;
}

u32 k_get_b0_table(void) { return KSEG0(k_b_table); }
u32 k_get_c0_table(void) { return KSEG0(k_c_table); }

typedef char tcb_is_192_bytes[sizeof(TCB) == 192 ? 1 : -1];
typedef char evcb_is_28_bytes[sizeof(EvCB) == 28 ? 1 : -1];
typedef char chain_entry_is_16_bytes[sizeof(ChainEntry) == 16 ? 1 : -1];
