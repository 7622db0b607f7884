/* Operations shared by the translator's test programs: every result lands in a mailbox word,
 * and the host test holds the values these computations must give. Inputs come from volatile
 * data so that the compiler cannot fold them away. */
#ifndef RECOMP_OPS_H
#define RECOMP_OPS_H

typedef struct {
    unsigned int hi, lo;
} hilo_t;

/* DIV/DIVU and MULT/MULTU written out, so that the edge cases reach the instructions. The
 * NOPs keep MFHI/MFLO two instructions away from the next multiply or divide. */
static inline hilo_t op_div(int a, int b) {
    hilo_t r;
    __asm__ volatile(".set noreorder\n\tdiv $0, %2, %3\n\tmfhi %0\n\tmflo %1\n\tnop\n\tnop\n\t.set reorder"
                     : "=&r"(r.hi), "=&r"(r.lo) : "r"(a), "r"(b));
    return r;
}
static inline hilo_t op_divu(unsigned a, unsigned b) {
    hilo_t r;
    __asm__ volatile(".set noreorder\n\tdivu $0, %2, %3\n\tmfhi %0\n\tmflo %1\n\tnop\n\tnop\n\t.set reorder"
                     : "=&r"(r.hi), "=&r"(r.lo) : "r"(a), "r"(b));
    return r;
}
static inline unsigned op_sllv(unsigned v, unsigned n) {
    unsigned r;
    __asm__ volatile("sllv %0, %1, %2" : "=r"(r) : "r"(v), "r"(n));
    return r;
}
static inline unsigned op_srav(unsigned v, unsigned n) {
    unsigned r;
    __asm__ volatile("srav %0, %1, %2" : "=r"(r) : "r"(v), "r"(n));
    return r;
}

/* The geometry coprocessor: IR1 loaded with LWC2, squared by the SQR command (lm set, no
 * shift), read back with MFC2 and stored with SWC2. */
static inline unsigned op_gte_square(const int *in, unsigned *out) {
    unsigned r;
    __asm__ volatile(".set noreorder\n\tlwc2 $9, 0(%1)\n\tnop\n\tnop\n\t.word 0x4AA00428\n\tnop\n\tnop\n\tnop\n\t"
                     "mfc2 %0, $9\n\tswc2 $9, 0(%2)\n\tnop\n\t.set reorder"
                     : "=&r"(r) : "r"(in), "r"(out) : "memory");
    return r;
}

struct __attribute__((packed)) unaligned_word {
    unsigned char pad;
    unsigned int w;
};

#endif
