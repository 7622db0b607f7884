/* QuillBIOS events (B0h:07h-0Dh, 20h) and threads (B0h:0Eh-10h). The EvCB and TCB tables are
 * the ones the table of tables publishes at 0x120 and 0x110, so the runtime and programs can
 * read them. */
#include "k_kernel.h"

/* The interrupts deliver their events through here: built for speed rather than size. */
#pragma GCC optimize("O2")

/* ------------------------------------------------------------------------------------------
 * Events */

static volatile EvCB *event_of(u32 handle) {
    const u32 i = handle & 0xFFFFu;
    return i < k_event_count ? &k_events[i] : 0;
}

/* get_free_EvCB_slot (C0h:04h): a free index, or -1. */
u32 k_free_event_slot(void) {
    for (u32 i = 0; i < k_event_count; ++i)
        if (k_events[i].status == EV_FREE) return i;
    return KERR;
}

u32 k_open_event(u32 cls, u32 spec, u32 mode, u32 handler) {
    const u32 i = k_free_event_slot();
    if (i == KERR) return KERR;
    EvCB *e = &k_events[i];
    e->cls = cls;
    e->spec = spec;
    e->mode = mode;
    e->handler = handler;
    e->status = EV_DISABLED;
    return QB_EVENT_HANDLE | i;
}

u32 k_close_event(u32 h) {
    volatile EvCB *e = event_of(h);
    if (e) e->status = EV_FREE;
    return 1;
}

u32 k_enable_event(u32 h) {
    volatile EvCB *e = event_of(h);
    if (e && e->status != EV_FREE) e->status = EV_ENABLED;
    return 1;
}

u32 k_disable_event(u32 h) {
    volatile EvCB *e = event_of(h);
    if (e && e->status != EV_FREE) e->status = EV_DISABLED;
    return 1;
}

u32 k_test_event(u32 h) {
    volatile EvCB *e = event_of(h);
    if (e && e->status == EV_ARRIVED) {
        e->status = EV_ENABLED;
        return 1;
    }
    return 0;
}

/* Waits until the event has arrived (interrupts deliver it meanwhile); 0 for an event that is
 * not enabled or calls a handler, neither of which could ever arrive. */
u32 k_wait_event(u32 h) {
    volatile EvCB *e = event_of(h);
    if (!e || e->mode != EV_MODE_MARK) return 0;
    for (;;) {
        const u32 s = e->status;
        if (s == EV_ARRIVED) break;
        if (s != EV_ENABLED) return 0;
    }
    e->status = EV_ENABLED;
    return 1;
}

/* Every enabled EvCB of the class and spec: a marking one arrives, a calling one has its
 * handler called (and stays enabled). */
u32 k_deliver_event(u32 cls, u32 spec) {
    for (u32 i = 0; i < k_event_count; ++i) {
        volatile EvCB *e = &k_events[i];
        if (e->status != EV_ENABLED || e->cls != cls || e->spec != spec) continue;
        if (e->mode == EV_MODE_MARK) {
            e->status = EV_ARRIVED;
        } else if (e->mode == EV_MODE_CALL && e->handler != 0) {
            k_call_event_handler(e->handler);
        }
    }
    return 0;
}

/* The arrived marking EvCBs of the class and spec are enabled again, as if nothing came. */
u32 k_undeliver_event(u32 cls, u32 spec) {
    for (u32 i = 0; i < k_event_count; ++i) {
        volatile EvCB *e = &k_events[i];
        if (e->status == EV_ARRIVED && e->mode == EV_MODE_MARK && e->cls == cls && e->spec == spec)
            e->status = EV_ENABLED;
    }
    return 0;
}

/* ------------------------------------------------------------------------------------------
 * Threads */

static TCB *thread_of(u32 handle) {
    const u32 i = handle & 0xFFFFu;
    return (handle & 0xFF000000u) == QB_THREAD_HANDLE && i < k_thread_count ? &k_threads[i] : 0;
}

/* get_free_TCB_slot (C0h:05h): a free index, or -1. */
u32 k_free_thread_slot(void) {
    for (u32 i = 0; i < k_thread_count; ++i)
        if (k_threads[i].status == TCB_FREE) return i;
    return KERR;
}

/* A new thread starts at pc with sp = fp = sp and gp, every other register 0 and interrupts
 * enabled once it runs. */
u32 k_open_thread(u32 pc, u32 sp, u32 gp) {
    const u32 i = k_free_thread_slot();
    if (i == KERR) return KERR;
    TCB *t = &k_threads[i];
    k_memset(t, 0, sizeof *t);
    t->opened = 0x1000;
    t->reg[28] = gp;
    t->reg[29] = sp;
    t->reg[30] = sp;
    t->epc = pc;
    t->sr = 0x404u; /* IEc and IM2 once popped */
    t->status = TCB_USED;
    return QB_THREAD_HANDLE | i;
}

/* A thread may close itself and runs on until it changes to another. */
u32 k_close_thread(u32 h) {
    TCB *t = thread_of(h);
    if (t) t->status = TCB_FREE;
    return 1;
}

/* Switches to an open thread; the caller resumes here, with 1, when some thread changes back
 * to it. A free or unknown handle is refused with 0. */
u32 k_change_thread(u32 h) {
    TCB *t = thread_of(h);
    if (!t || t->status != TCB_USED) return 0;
    k_sys_change_thread(KSEG0(t));
    return 1;
}
