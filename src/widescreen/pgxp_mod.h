// A mod's PGXP request.
#pragma once

extern "C" {
// PGXP on or off, with CPU-side precision tracking and precise culling only while enabled.
void pgxp_mod_request(int enable, int cpu_mode, int culling);
}
