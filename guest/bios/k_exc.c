/* QuillBIOS exceptions and interrupts: the walk of the four priority chains that k_exc_entry
 * runs after saving the interrupted context into the current TCB, the chains themselves
 * (SysEnqIntRP, SysDeqIntRP), the kernel's default chain entries (system calls; the vertical
 * blank and the three root counters; the default handler for every other line), who
 * acknowledges what (ChangeClearRCnt, SetIrqAutoAck), the exit hook (HookEntryInt,
 * ResetEntryInt) and the root counters' B0h functions. */
#include "k_kernel.h"

/* Every interrupt runs through here: built for speed rather than size. */
#pragma GCC optimize("O2")

u32 k_exit_hook;
JumpBuffer k_default_exit;

/* Whether the vertical blank's handler acknowledges its interrupt and returns at once
 * (ChangeClearRCnt; index 3 is the vertical blank), and which lines the default handler
 * acknowledges (SetIrqAutoAck). */
static u32 s_clear_rcnt[4] = {1, 1, 1, 1};
static u32 s_auto_ack;
/* The vertical blank's handler saw its interrupt during the exception in progress. */
u32 k_vblank_taken;

static ChainEntry s_syscall_entry, s_rcnt_entry[4], s_defint_entry;

static TCB *current_tcb(void) { return (TCB *)k_pcb; }

/* ------------------------------------------------------------------------------------------
 * The chains: ChainEntry heads in k_chains[prio][0]; SysEnqIntRP puts an entry at the head. */

u32 k_enqueue_int(u32 prio, ChainEntry *e) {
    if (prio > 3 || !e) return 0;
    for (ChainEntry *p = k_chains[prio][0]; p; p = p->next)
        if (p == e) return 0; /* already queued: a second link would loop the chain */
    e->next = k_chains[prio][0];
    k_chains[prio][0] = e;
    return 0;
}

/* Unlinks the entry wherever it is in the chain. */
u32 k_dequeue_int(u32 prio, ChainEntry *e) {
    if (prio > 3) return 0;
    for (ChainEntry **p = &k_chains[prio][0]; *p; p = &(*p)->next) {
        if (*p == e) {
            *p = e->next;
            return 0;
        }
    }
    return 0;
}

/* Called by k_exc_entry on the exception stack: every entry of chains 0 to 3, in order. An
 * entry that returns from the exception ends the walk there. */
void k_exception(void) {
    k_vblank_taken = 0;
    for (u32 prio = 0; prio < 4; ++prio) {
        ChainEntry *e = k_chains[prio][0];
        while (e) {
            ChainEntry *next = e->next; /* an entry may unqueue itself */
            if (e->first) {
                const u32 v = e->first();
                if (v && e->second) e->second(v);
            }
            e = next;
        }
    }
}

/* ------------------------------------------------------------------------------------------
 * System calls (priority 0): 1 EnterCriticalSection, 2 ExitCriticalSection, 3 ChangeThread
 * (a1 = the TCB to enter), 0 nothing, 4 and up an event; the caller resumes after the
 * SYSCALL. Any other exception that reaches the kernel is an error it cannot recover. */

static u32 syscall_handler(void) {
    TCB *t = current_tcb();
    const u32 code = (t->cause >> 2) & 0x1Fu;
    if (code == 0) return 0;
    if (code != 8) {
        k_deliver_event(CLASS_EXCEPTION, SPEC_GENERAL);
        k_printf("QuillBIOS: unresolved exception, cause %08X at %08X\n", t->cause, t->epc);
        k_system_error(0x45, code); /* 'E' */
    }
    t->epc += 4;
    switch (t->reg[4]) {
    case 0: break;
    case 1:
        t->reg[2] = (t->sr & 0x404u) == 0x404u;
        t->sr &= ~0x404u;
        break;
    case 2: t->sr |= 0x404u; break;
    case 3: k_pcb = t->reg[5]; break;
    default: k_deliver_event(CLASS_EXCEPTION, SPEC_SYSCALL); break;
    }
    k_return_from_exception();
}

u32 k_enqueue_syscall_handler(u32 prio) {
    s_syscall_entry.first = syscall_handler;
    return k_enqueue_int(prio, &s_syscall_entry);
}

/* ------------------------------------------------------------------------------------------
 * The vertical blank (root counter 3, line 0) and root counters 0-2 (lines 4-6): each
 * delivers its root-counter event and, when its clear flag is set, acknowledges its line and
 * returns from the exception. The vertical blank leaves both to the pad and card handler
 * when that one is queued and acknowledges (ChangeClearPAD), which then still sees it. */

static u32 rcnt_irq(u32 n) {
    const u32 bit = n == 3 ? 1u : 0x10u << n;
    if (!(I_STAT & I_MASK & bit)) return 0;
    if (n == 3) k_vblank_taken = 1;
    k_deliver_event(CLASS_RCNT(n), SPEC_INTERRUPT);
    if (!s_clear_rcnt[n]) return 0;
    if (n == 3 && k_pad_card_on && k_clear_pad) return 0;
    I_STAT = ~bit;
    if (n == 3 && k_pad_card_on) return 0;
    k_return_from_exception();
}

static u32 vblank_irq(void) { return rcnt_irq(3); }
static u32 rcnt0_irq(void) { return rcnt_irq(0); }
static u32 rcnt1_irq(void) { return rcnt_irq(1); }
static u32 rcnt2_irq(void) { return rcnt_irq(2); }

/* EnqueueTimerAndVblankIrqs (C0h:00h): counters 0, 1, 2, then the vertical blank at the
 * head, so the vertical blank runs first. */
u32 k_enqueue_timer_and_vblank(u32 prio) {
    static u32 (*const fns[4])(void) = {rcnt0_irq, rcnt1_irq, rcnt2_irq, vblank_irq};
    for (u32 n = 0; n < 4; ++n) {
        s_rcnt_entry[n].first = fns[n];
        k_enqueue_int(prio, &s_rcnt_entry[n]);
    }
    return 0;
}

/* ChangeClearRCnt (C0h:0Ah): the old flag. */
u32 k_change_clear_rcnt(u32 t, u32 flag) {
    if (t > 3) return 0;
    const u32 old = s_clear_rcnt[t];
    s_clear_rcnt[t] = flag;
    return old;
}

/* ------------------------------------------------------------------------------------------
 * The default handler (priority 3): an event for every pending line, acknowledged only where
 * SetIrqAutoAck asked for it. */

static u32 hw_class(u32 line) {
    static const u8 classes[11] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x06, 0x08, 0x0B, 0x09, 0x0A};
    return CLASS_HW(classes[line]);
}

static u32 def_int(void) {
    const u32 pending = I_STAT & I_MASK & 0x7FFu;
    if (!pending) return 0;
    for (u32 line = 0; line < 11; ++line) {
        if (!(pending & (1u << line))) continue;
        k_deliver_event(hw_class(line), SPEC_GENERAL);
        if (s_auto_ack & (1u << line)) I_STAT = ~(1u << line);
    }
    return 0;
}

u32 k_init_def_int(u32 prio) {
    s_defint_entry.first = def_int;
    return k_enqueue_int(prio, &s_defint_entry);
}

/* SetIrqAutoAck (C0h:0Dh). */
u32 k_set_irq_auto_ack(u32 line, u32 flag) {
    if (line > 10) return 0;
    if (flag) s_auto_ack |= 1u << line;
    else s_auto_ack &= ~(1u << line);
    return 0;
}

/* ------------------------------------------------------------------------------------------
 * The exit hook. */

/* HookEntryInt (B0h:19h): buf becomes the exit hook. */
u32 k_hook_entry_int(JumpBuffer *buf) {
    k_exit_hook = buf ? (u32)buf : KSEG0(&k_default_exit);
    return 0;
}

/* ResetEntryInt (B0h:18h): the default exit again; its buffer's address. */
u32 k_reset_entry_int(void) {
    k_exit_hook = KSEG0(&k_default_exit);
    return k_exit_hook;
}

/* ------------------------------------------------------------------------------------------
 * Root counters 0-2: registers at 0x1F801100 + 0x10 t (value, mode, target). */

#define RC_VALUE(t) IO32(0x1100u + 0x10u * (t))
#define RC_MODE(t) IO32(0x1104u + 0x10u * (t))
#define RC_TARGET(t) IO32(0x1108u + 0x10u * (t))

/* init_timer (B0h:02h): counting to reload and from 0 again; flags bit 4 = the counter's
 * gate (sync mode), bit 0 = the system clock (else the counter's other source), bit 12 = an
 * interrupt each time the target is reached. */
u32 k_init_timer(u32 t, u32 reload, u32 flags) {
    if (t > 2) return 0;
    RC_MODE(t) = 0;
    RC_TARGET(t) = reload;
    RC_MODE(t) = 0x48u | ((flags & 0x10u) ? 1u : 0u) | ((flags & 1u) ? 0u : 0x100u) | ((flags & 0x1000u) ? 0x10u : 0u);
    return 1;
}

u32 k_get_timer(u32 t) { return t > 2 ? 0 : RC_VALUE(t) & 0xFFFFu; }

/* enable_timer_irq (B0h:04h) and disable_timer_irq (B0h:05h): counters 0-2 are lines 4-6,
 * counter 3 (the vertical blank) line 0. */
u32 k_enable_timer_irq(u32 t) {
    if (t > 3) return 0;
    I_MASK |= t == 3 ? 1u : 0x10u << t;
    return t < 3;
}

u32 k_disable_timer_irq(u32 t) {
    if (t > 3) return 0;
    I_MASK &= ~(t == 3 ? 1u : 0x10u << t);
    return 1;
}

u32 k_restart_timer(u32 t) {
    if (t > 2) return 0;
    RC_VALUE(t) = 0;
    return 1;
}
