// The pieces of the GL render-pass side shared between its files: the backup with its
// verification, and the VRAM write journal's GL targets.
#pragma once
#include "util/types.h"

extern "C" {
extern u64 s_pb_reused;
extern u64 s_pj_total;

// Backs up the pass rectangle (or reuses the valid backup); 0 with the reason in the begin record.
int pass_backup_take(int x, int y, int w, int h, int reuse);
// Puts the backup back (keep: the hi-res colour stays, only its stencil is restored).
void pass_backup_restore(int keep);
// The begin read-backs and CPU hash; the comparison after the restore (1 when all equal).
void pass_verify_begin(void);
int pass_verify_end(void);
void pass_backup_invalidate(void);
void pass_backup_release(void);

// Empties the journal (begin); puts every journaled region back, last entry first (restore).
void pass_journal_reset(void);
void pass_journal_restore(void);
void pass_journal_release(void);
}
