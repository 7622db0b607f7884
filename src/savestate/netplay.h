// Netplay interface. This build has no netplay: every query answers inactive.
#pragma once
#include "core/cpu_state.h"

extern "C" {
int psx_netplay_active(void);
void psx_netplay_bind_cpu(CPUState *cpu);
}
