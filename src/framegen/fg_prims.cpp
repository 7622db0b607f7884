// Recorded primitive lists and their fingerprint hash.
#include "framegen/fg_prims.h"

#include <cstdlib>

extern "C" {

void fg_prims_reset(FgPrimList *list) { list->count = 0; }

void fg_prims_free(FgPrimList *list) {
    std::free(list->items);
    *list = FgPrimList{};
}

int fg_prims_add(FgPrimList *list, const FgPrim *prim) {
    if (list->count == list->capacity) {
        if (list->capacity > 0xFFFFFFFFu / 2) return 0;
        const u32 cap = list->capacity ? list->capacity * 2 : 1024;
        // Grown with realloc so that a failed growth is an answer, and the list stays as it was.
        void *grown = std::realloc(list->items, sizeof(FgPrim) * size_t{cap});
        if (!grown) return 0;
        list->items = static_cast<FgPrim *>(grown);
        list->capacity = cap;
    }
    list->items[list->count++] = *prim;
    return 1;
}

u32 fg_hash(u32 seed, const u32 *words, u32 count) {
    u32 h = seed;
    for (u32 i = 0; i < count; ++i)
        for (int b = 0; b < 32; b += 8) {
            h ^= (words[i] >> b) & 0xFFu;
            h *= 16777619u;
        }
    return h;
}

}  // extern "C"
