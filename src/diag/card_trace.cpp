// The card data-write watch is never armed yet, and card reads are not summarised.
#include "diag/card_trace.h"

extern "C" {
int card_data_writes_check(u32, u32, u32) { return 0; }
void card_data_writes_arm(u8, u32, u32, u32) {}
void card_read_summary_record(u32, u8, u16, u8, u32, const u8 *) {}
}
