// An interface's number tied to the layout of the records it shares with native code built
// outside the program (overlay shards, BIOS modules). The size and every field's offset and
// size of those records fold into one value at compile time; each interface keeps a table of
// the numbers it has had, each with the layout it stands for, and its header checks that the
// current number's row holds the layout computed now. A record change that forgets the number
// then does not build, and a loader that refuses every other number never runs code built
// against one layout on another.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qm_abi_layout {

// FNV-1a over the little-endian bytes of each value folded in.
struct Fold {
    std::uint64_t h = 0xCBF29CE484222325ull;
    constexpr void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    }
};

// Folds the offset and size of field f of record T into fold.
#define QM_ABI_LAYOUT_FIELD(fold, T, f)                   \
    do {                                                  \
        (fold).add(offsetof(T, f));                       \
        (fold).add(sizeof(static_cast<T *>(nullptr)->f)); \
    } while (0)

// One number an interface has had and the layout it stands for.
struct Row {
    std::uint32_t abi;
    std::uint64_t layout;
};

// Each row a new number, above the last, with a layout no earlier row has.
template <std::size_t N> constexpr bool rows_in_order(const Row (&rows)[N]) {
    for (std::size_t i = 1; i < N; ++i) {
        if (rows[i].abi <= rows[i - 1].abi) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (rows[j].layout == rows[i].layout) return false;
    }
    return true;
}

template <std::size_t N> constexpr const Row &current(const Row (&rows)[N]) { return rows[N - 1]; }

// A layout of its own for a number of its own. A failing check names the interface (a tag type
// of its layout header) and the computed layout, the second template argument, in decimal.
template <class Interface, std::uint64_t Computed, std::uint64_t Recorded> constexpr bool same_layout() {
    static_assert(Computed == Recorded,
                  "A record shared with native code built outside the program changed its layout: give the "
                  "interface named here a new number and record it with this layout (see its layout header)");
    return true;
}

}  // namespace qm_abi_layout

// The checks of an interface's layout header: its rows in order, a row for its current number,
// and that row's layout the one computed now.
#define QM_ABI_LAYOUT_CHECK(Interface, rows, number, computed)                                          \
    static_assert(qm_abi_layout::rows_in_order(rows),                                                   \
                  #rows ": each row a new number, above the last, and a new layout");                  \
    static_assert(static_cast<std::uint32_t>(number) == qm_abi_layout::current(rows).abi,                \
                  #number " has no row in " #rows);                                                       \
    static_assert(qm_abi_layout::same_layout<Interface, computed, qm_abi_layout::current(rows).layout>())
