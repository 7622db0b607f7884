// A failed allocation answered as the failure a call already has. Entries that run where no
// exception may pass (the emulation and render threads, the card and disc calls the machine
// makes) turn std::bad_alloc into the answer they give for any other failure (false, -1, a
// failure text), once, at their door.
#pragma once
#include <new>

// What body() answers, or `failed` when an allocation inside it fails.
template <class T, class Body>
T answer_or(T failed, Body &&body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        return failed;
    }
}
