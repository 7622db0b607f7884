// The storage of a large trace ring: N records in zero-filled pages of their own mapping
// instead of static storage. The rings are tens of megabytes each and, in most runs, never
// written; in static storage every one of them is searched for pointers by the leak checker of
// a sanitizer build at each process exit (about half a second per exit across the rings on a
// quiet machine, more on a busy one), while a mapping is not searched and costs nothing until a
// record is written. Records are plain data (a ring
// holds no pointer to an allocation), zero until first written, like a static array's.
//
// The storage is mapped as the program starts (before main, by the ring's own file) and never
// returned, so a ring stays readable from threads and exit handlers that outlive main.
#pragma once
#include <cstddef>
#include <type_traits>

#include "platform/memory_hint.h"

template <class T, std::size_t N>
class RingStorage {
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_copyable_v<T>,
                  "ring records are plain data that zero bytes make whole");

public:
    RingStorage() : data_(static_cast<T *>(platform_map_zeroed(sizeof(T) * N))) {}
    RingStorage(const RingStorage &) = delete;
    RingStorage &operator=(const RingStorage &) = delete;

    T &operator[](std::size_t i) { return data_[i]; }
    const T &operator[](std::size_t i) const { return data_[i]; }
    T *data() { return data_; }
    const T *data() const { return data_; }
    static constexpr std::size_t size() { return N; }

private:
    T *data_;
};
