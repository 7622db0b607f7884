/* Fixed places of the QuillBIOS kernel and its demo program that the host reads too: the
 * kernel's TTY text buffer and the demo's result block. Shared by the guest sources and the
 * host (tests, launcher), so it holds plain constants only. */
#ifndef QUILLBIOS_LAYOUT_H
#define QUILLBIOS_LAYOUT_H

/* TTY text buffer in kernel RAM: a byte count (it keeps counting past the end), then the
 * first QB_TTY_CAPACITY bytes written. */
#define QB_TTY_COUNT_ADDR 0x0000E000u
#define QB_TTY_TEXT_ADDR 0x0000E010u
#define QB_TTY_CAPACITY 0x1FF0u

/* The expansion-region byte port every TTY byte is also written to. */
#define QB_TTY_PORT 0xBF802023u

/* The demo's result block: QB_RESULT_WORDS words, word 0 = QB_RESULT_MAGIC when complete. */
#define QB_RESULT_ADDR 0x801F0000u
#define QB_RESULT_WORDS 32u
#define QB_RESULT_MAGIC 0x51424F4Bu

/* Handles and classes the kernel uses. */
#define QB_EVENT_HANDLE 0xF1000000u
#define QB_THREAD_HANDLE 0xFF000000u
#define QB_CLASS_RCNT(n) (0xF2000000u + (n)) /* root counters 0-2; 3 = vertical blank */
#define QB_SPEC_INTERRUPT 0x0002u

/* The value the kernel patches into its version slot at boot. */
#define QB_KERNEL_VERSION 0x0129u

#endif
