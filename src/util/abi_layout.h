// An interface's number tied to the layout of the records it shares with native code built
// outside the program (overlay shards, BIOS modules). The size and every field's offset and
// size of those records fold into one value at compile time; each interface keeps a table of
// the numbers it has had, each with the layout it stands for, and its header checks that the
// current number's row holds the layout computed now. A record change that forgets the number
// then does not build, and a loader that refuses every other number never runs code built
// against one layout on another.
//
// The fold names each field, and a field it does not name would slip by wherever it moves no
// named one and leaves the record's size alone: a word in the padding before an aligned member
// or at a record's end. So the check also counts each record's members, as the initializers the
// record takes (an array as many as its elements), against those of the fields folded: a member
// added without its line in the fold does not build either.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

namespace qm_abi_layout {

// Stands for an initializer of any member that is no array (only ever named, never run).
struct AnyInit {
    template <class U> operator U() const noexcept;
};

template <class T, std::size_t... I> constexpr bool takes_initializers(std::index_sequence<I...>) {
    return requires { T{((void)I, AnyInit{})...}; };
}

// How many initializers the aggregate T takes with its arrays' braces left out: one per member
// that is no array, one per element of an array member. Found by halving [lo, hi], as a list
// one longer than the members is refused.
template <class T, std::size_t Lo = 0, std::size_t Hi = 1024> constexpr std::size_t initializers() {
    if constexpr (Lo == Hi) {
        return Lo;
    } else {
        constexpr std::size_t mid = (Lo + Hi + 1) / 2;
        if constexpr (takes_initializers<T>(std::make_index_sequence<mid>{}))
            return initializers<T, mid, Hi>();
        else
            return initializers<T, Lo, mid - 1>();
    }
}

// The initializers one member of type F stands for in its record's count.
template <class F> constexpr std::size_t member_initializers() {
    if constexpr (std::is_array_v<F>)
        return std::extent_v<F> * member_initializers<std::remove_extent_t<F>>();
    else if constexpr (std::is_class_v<F>)
        return initializers<F>();
    else
        return 1;
}

// FNV-1a over the little-endian bytes of each value folded in. Beside the value, and outside
// it: the record being folded (counted from 1), the initializers it takes and those of its
// fields folded so far, and the first record whose fields folded fall short of its members.
struct Fold {
    std::uint64_t h = 0xCBF29CE484222325ull;
    std::size_t record = 0, record_takes = 0, record_folded = 0, first_short = 0;
    constexpr void add(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h ^= (v >> (8 * i)) & 0xFFu;
            h *= 0x100000001B3ull;
        }
    }
    // Starts record T: its size goes into the value.
    template <class T> constexpr void begin() {
        end_record();
        ++record;
        record_takes = initializers<T>();
        record_folded = 0;
        add(sizeof(T));
    }
    constexpr void end_record() {
        if (record != 0 && record_folded != record_takes && first_short == 0) first_short = record;
    }
    // The first record (counted from 1) with a member the fold does not name; 0 when none.
    constexpr std::size_t record_with_unfolded_member() const {
        Fold done = *this;
        done.end_record();
        return done.first_short;
    }
};

// Starts the fold of record T (its size; then each of its fields by QM_ABI_LAYOUT_FIELD).
#define QM_ABI_LAYOUT_RECORD(fold, T) (fold).begin<T>()

// Folds the offset and size of field f of record T into fold.
#define QM_ABI_LAYOUT_FIELD(fold, T, f)                                                     \
    do {                                                                                    \
        (fold).add(offsetof(T, f));                                                         \
        (fold).add(sizeof(static_cast<T *>(nullptr)->f));                                   \
        (fold).record_folded += qm_abi_layout::member_initializers<decltype(T::f)>();        \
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

// Every member of every record folded. A failing check names the interface and, as the second
// template argument, the record with a member the fold leaves out, counted from 1 in the order
// the layout header folds them.
template <class Interface, std::size_t RecordWithUnfoldedMember> constexpr bool every_member_folded() {
    static_assert(RecordWithUnfoldedMember == 0,
                  "A record shared with native code built outside the program has a member its layout header "
                  "does not fold: add a QM_ABI_LAYOUT_FIELD line for it there, in the record that the second "
                  "argument here counts (from 1, in the order the header folds them)");
    return true;
}

}  // namespace qm_abi_layout

// The checks of an interface's layout header, given its fold: every member folded, its rows in
// order, a row for its current number, and that row's layout the one computed now.
#define QM_ABI_LAYOUT_CHECK(Interface, rows, number, fold)                                              \
    static_assert(qm_abi_layout::every_member_folded<Interface, (fold).record_with_unfolded_member()>()); \
    static_assert(qm_abi_layout::rows_in_order(rows),                                                   \
                  #rows ": each row a new number, above the last, and a new layout");                  \
    static_assert(static_cast<std::uint32_t>(number) == qm_abi_layout::current(rows).abi,                \
                  #number " has no row in " #rows);                                                       \
    static_assert(qm_abi_layout::same_layout<Interface, (fold).h, qm_abi_layout::current(rows).layout>())
