// The resident-pack queries over no prepared pack (see psx_resident.h).
#include "mods/resident/psx_resident.h"

#include <cstdio>

extern "C" {

int psx_resident_status_json(char *buffer, u32 capacity) {
    if (!buffer || capacity < 3) return 0;
    std::snprintf(buffer, capacity, "[]");
    return 1;
}

int psx_resident_events_json(char *buffer, u32 capacity, u64, u64, u32) {
    if (!buffer) return 0;
    const int n = std::snprintf(buffer, capacity, "{\"total\":0,\"capacity\":0,\"entries\":[]}");
    return n > 0 && static_cast<u32>(n) < capacity ? 1 : 0;
}

}  // extern "C"
