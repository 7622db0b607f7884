/* A hand-written overlay shard following the shard function contract, for the loader tests.
 * Compile-time switches make the refusal variants:
 *   SHARD_ABI      value of overlay_abi (default the runtime's)
 *   SHARD_PAIR     export overlay_pair_id returning this value
 *   SHARD_NO_INIT, SHARD_NO_FLUSH, SHARD_NO_SUM   leave out that export
 *   SHARD_MARK     value left in v1 by the sum function (tells two builds apart)
 *   SHARD_SUM_OFF  added to the sum function's v0 (a shard that computes a wrong result)
 *   SHARD_TWENTY   export twenty `jr ra; nop` functions at 0x80110000 + 8 * i instead
 * Guest code these functions stand for (KSEG0):
 *   0x80100000  jr ra / addu v0, a0, a1
 *   0x80100010  jr ra / sw a1, 0(a0)
 *   0x80100020  addiu v0, zero, 1 / addiu v0, v0, 2 / jr ra / nop   (resumable at 0x80100024)
 *   0x80100040  addiu v0, zero, 5 / addiu v0, v0, 2 / jr ra / nop   (entry 0x80100048; entered
 *               at another pc of its code it reports a bad entry) */
#include "overlay_abi.h"

#ifndef SHARD_ABI
#define SHARD_ABI PSX_OVERLAY_SHARD_ABI
#endif
#ifndef SHARD_MARK
#define SHARD_MARK 0x6CCu
#endif
#ifndef SHARD_SUM_OFF
#define SHARD_SUM_OFF 0u
#endif

static const OverlayCallbacks *cb;
static uint32_t pending;

uint32_t overlay_abi(void) { return SHARD_ABI; }
#ifdef SHARD_PAIR
uint64_t overlay_pair_id(void) { return SHARD_PAIR; }
#endif
#ifndef SHARD_NO_INIT
void overlay_init(const OverlayCallbacks *callbacks) { cb = callbacks; }
#endif
#ifndef SHARD_NO_FLUSH
void overlay_flush_cycles(void) {
    if (pending) {
        uint32_t n = pending;
        pending = 0;
        cb->cpu_charge(n);
    }
}
#endif

#ifdef SHARD_TWENTY
#define RET(a) \
    void func_##a(CPUState *cpu) { cpu->pc = cpu->gpr[31]; }
RET(80110000) RET(80110008) RET(80110010) RET(80110018) RET(80110020) RET(80110028) RET(80110030) RET(80110038)
RET(80110040) RET(80110048) RET(80110050) RET(80110058) RET(80110060) RET(80110068) RET(80110070) RET(80110078)
RET(80110080) RET(80110088) RET(80110090) RET(80110098)
#else
#ifndef SHARD_NO_SUM
void func_80100000(CPUState *cpu) {
    cpu->gpr[2] = cpu->gpr[4] + cpu->gpr[5] + SHARD_SUM_OFF;
    cpu->gpr[3] = SHARD_MARK;
    pending += 2;
    cpu->pc = cpu->gpr[31];
}
#endif
void func_80100010(CPUState *cpu) {
    pending += 2;
    cb->cpu_charge(0); /* flushes a batch the runtime holds */
    cpu->write_word(cpu->gpr[4], cpu->gpr[5]);
    cpu->pc = cpu->gpr[31];
}
void func_80100020(CPUState *cpu) {
    if (cpu->pc == 0x80100024u) goto interior;
    cpu->gpr[2] = 1;
interior:
    if (cpu->gpr[6]) cb->check_interrupts_at(cpu, cpu->gpr[6]); /* a2: a block end's resume pc */
    cpu->gpr[2] += 2;
    pending += 4;
    cpu->pc = cpu->gpr[31];
}
void func_80100048(CPUState *cpu) {
    if (cpu->pc >= 0x80100040u && cpu->pc < 0x80100050u && cpu->pc != 0x80100048u) {
        cb->native_bad_entry(cpu, 0, cpu->pc); /* no resume point there */
        return;
    }
    pending += 2;
    cpu->pc = cpu->gpr[31];
}
/* An export that no manifest lists. */
void func_80180000(CPUState *cpu) { cpu->pc = cpu->gpr[31]; }
#endif
