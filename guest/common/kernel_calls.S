# Calls into the BIOS kernel as programs built for the console make them: a jump to the A0h,
# B0h or C0h vector with the function number in t1 (see kernel_calls.h), and the system calls.
    .set noreorder
    .text

#include "bios_call.inc"

    BIOS_CALL bios_todigit, 0xA0, 0x0A
    BIOS_CALL bios_strtol, 0xA0, 0x0D
    BIOS_CALL bios_abs, 0xA0, 0x0E
    BIOS_CALL bios_atoi, 0xA0, 0x10
    BIOS_CALL bios_setjmp, 0xA0, 0x13
    BIOS_CALL bios_longjmp, 0xA0, 0x14
    BIOS_CALL bios_strcat, 0xA0, 0x15
    BIOS_CALL bios_strncat, 0xA0, 0x16
    BIOS_CALL bios_strcmp, 0xA0, 0x17
    BIOS_CALL bios_strncmp, 0xA0, 0x18
    BIOS_CALL bios_strcpy, 0xA0, 0x19
    BIOS_CALL bios_strncpy, 0xA0, 0x1A
    BIOS_CALL bios_strlen, 0xA0, 0x1B
    BIOS_CALL bios_strchr, 0xA0, 0x1E
    BIOS_CALL bios_strrchr, 0xA0, 0x1F
    BIOS_CALL bios_strpbrk, 0xA0, 0x20
    BIOS_CALL bios_strspn, 0xA0, 0x21
    BIOS_CALL bios_strcspn, 0xA0, 0x22
    BIOS_CALL bios_strtok, 0xA0, 0x23
    BIOS_CALL bios_strstr, 0xA0, 0x24
    BIOS_CALL bios_toupper, 0xA0, 0x25
    BIOS_CALL bios_tolower, 0xA0, 0x26
    BIOS_CALL bios_bcopy, 0xA0, 0x27
    BIOS_CALL bios_bzero, 0xA0, 0x28
    BIOS_CALL bios_memcpy, 0xA0, 0x2A
    BIOS_CALL bios_memset, 0xA0, 0x2B
    BIOS_CALL bios_memmove, 0xA0, 0x2C
    BIOS_CALL bios_memcmp, 0xA0, 0x2D
    BIOS_CALL bios_memchr, 0xA0, 0x2E
    BIOS_CALL bios_rand, 0xA0, 0x2F
    BIOS_CALL bios_srand, 0xA0, 0x30
    BIOS_CALL bios_qsort, 0xA0, 0x31
    BIOS_CALL bios_malloc, 0xA0, 0x33
    BIOS_CALL bios_free, 0xA0, 0x34
    BIOS_CALL bios_bsearch, 0xA0, 0x36
    BIOS_CALL bios_calloc, 0xA0, 0x37
    BIOS_CALL bios_realloc, 0xA0, 0x38
    BIOS_CALL bios_InitHeap, 0xA0, 0x39
    BIOS_CALL bios_putchar, 0xA0, 0x3C
    BIOS_CALL bios_printf, 0xA0, 0x3F
    BIOS_CALL bios_LoadTest, 0xA0, 0x41
    BIOS_CALL bios_Load, 0xA0, 0x42
    BIOS_CALL bios_Exec, 0xA0, 0x43
    BIOS_CALL bios_FlushCache, 0xA0, 0x44
    BIOS_CALL bios_GPU_dw, 0xA0, 0x46
    BIOS_CALL bios_GPU_cw, 0xA0, 0x49
    BIOS_CALL bios_GPU_cwp, 0xA0, 0x4A
    BIOS_CALL bios_GetGPUStatus, 0xA0, 0x4D
    BIOS_CALL bios_gpu_sync, 0xA0, 0x4E
    BIOS_CALL bios__96_init, 0xA0, 0x71
    BIOS_CALL bios__96_remove, 0xA0, 0x72
    BIOS_CALL bios_CdAsyncSeekL, 0xA0, 0x78
    BIOS_CALL bios_CdAsyncGetStatus, 0xA0, 0x7C
    BIOS_CALL bios_CdAsyncReadSector, 0xA0, 0x7E
    BIOS_CALL bios_SetMem, 0xA0, 0x9F
    BIOS_CALL bios_CdGetLbn, 0xA0, 0xA4
    BIOS_CALL bios_CdReadSector, 0xA0, 0xA5
    BIOS_CALL bios_CdGetStatus, 0xA0, 0xA6
    BIOS_CALL bios__card_info, 0xA0, 0xAB
    BIOS_CALL bios__card_load, 0xA0, 0xAC
    BIOS_CALL bios_GetSystemInfo, 0xA0, 0xB4
    BIOS_CALL bios_SetRCnt, 0xB0, 0x02
    BIOS_CALL bios_GetRCnt, 0xB0, 0x03
    BIOS_CALL bios_StartRCnt, 0xB0, 0x04
    BIOS_CALL bios_StopRCnt, 0xB0, 0x05
    BIOS_CALL bios_ResetRCnt, 0xB0, 0x06
    BIOS_CALL bios_DeliverEvent, 0xB0, 0x07
    BIOS_CALL bios_OpenEvent, 0xB0, 0x08
    BIOS_CALL bios_CloseEvent, 0xB0, 0x09
    BIOS_CALL bios_WaitEvent, 0xB0, 0x0A
    BIOS_CALL bios_TestEvent, 0xB0, 0x0B
    BIOS_CALL bios_EnableEvent, 0xB0, 0x0C
    BIOS_CALL bios_DisableEvent, 0xB0, 0x0D
    BIOS_CALL bios_OpenTh, 0xB0, 0x0E
    BIOS_CALL bios_CloseTh, 0xB0, 0x0F
    BIOS_CALL bios_ChangeTh, 0xB0, 0x10
    BIOS_CALL bios_InitPAD, 0xB0, 0x12
    BIOS_CALL bios_StartPAD, 0xB0, 0x13
    BIOS_CALL bios_StopPAD, 0xB0, 0x14
    BIOS_CALL bios_PAD_init, 0xB0, 0x15
    BIOS_CALL bios_PAD_dr, 0xB0, 0x16
    BIOS_CALL bios_ReturnFromException, 0xB0, 0x17
    BIOS_CALL bios_ResetEntryInt, 0xB0, 0x18
    BIOS_CALL bios_HookEntryInt, 0xB0, 0x19
    BIOS_CALL bios_UnDeliverEvent, 0xB0, 0x20
    BIOS_CALL bios_open, 0xB0, 0x32
    BIOS_CALL bios_lseek, 0xB0, 0x33
    BIOS_CALL bios_read, 0xB0, 0x34
    BIOS_CALL bios_write, 0xB0, 0x35
    BIOS_CALL bios_close, 0xB0, 0x36
    BIOS_CALL bios_exit, 0xB0, 0x38
    BIOS_CALL bios_puts, 0xB0, 0x3F
    BIOS_CALL bios_cd, 0xB0, 0x40
    BIOS_CALL bios_format, 0xB0, 0x41
    BIOS_CALL bios_firstfile, 0xB0, 0x42
    BIOS_CALL bios_nextfile, 0xB0, 0x43
    BIOS_CALL bios_rename, 0xB0, 0x44
    BIOS_CALL bios_erase, 0xB0, 0x45
    BIOS_CALL bios_InitCARD, 0xB0, 0x4A
    BIOS_CALL bios_StartCARD, 0xB0, 0x4B
    BIOS_CALL bios_StopCARD, 0xB0, 0x4C
    BIOS_CALL bios__card_write, 0xB0, 0x4E
    BIOS_CALL bios__card_read, 0xB0, 0x4F
    BIOS_CALL bios__new_card, 0xB0, 0x50
    BIOS_CALL bios__get_errno, 0xB0, 0x54
    BIOS_CALL bios_GetC0Table, 0xB0, 0x56
    BIOS_CALL bios_GetB0Table, 0xB0, 0x57
    BIOS_CALL bios_ChangeClearPad, 0xB0, 0x5B
    BIOS_CALL bios__card_status, 0xB0, 0x5C
    BIOS_CALL bios__card_wait, 0xB0, 0x5D
    BIOS_CALL bios_SysEnqIntRP, 0xC0, 0x02
    BIOS_CALL bios_SysDeqIntRP, 0xC0, 0x03
    BIOS_CALL bios_ChangeClearRCnt, 0xC0, 0x0A

# A call to any table and number (the table vector in a0, the number in a1; the
# function's own arguments are then a2, a3 and the stack: the call shifts them down).
    .globl bios_call_raw
    .type bios_call_raw, @function
bios_call_raw:
    move    $t2, $a0
    move    $t1, $a1
    move    $a0, $a2
    jr      $t2
    move    $a1, $a3
    .size bios_call_raw, . - bios_call_raw

# System calls: a0 = function number.
.macro SYSCALL_CALL name, number
    .globl \name
    .type \name, @function
\name:
    addiu   $a0, $zero, \number
    syscall
    jr      $ra
    nop
    .size \name, . - \name
.endm

    SYSCALL_CALL bios_EnterCriticalSection, 1
    SYSCALL_CALL bios_ExitCriticalSection, 2

    .globl bios_syscall
    .type bios_syscall, @function
bios_syscall:
    syscall
    jr      $ra
    nop
    .size bios_syscall, . - bios_syscall
