// The card data-write watch is never armed yet.
#include "diag/card_trace.h"

extern "C" int card_data_writes_check(u32, u32, u32) { return 0; }
