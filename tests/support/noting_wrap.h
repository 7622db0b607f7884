// Link wraps that note a call on its way through: a program linked with --wrap=fn gets
// __wrap_fn, which calls note(name) and then the real function with the same arguments.
#pragma once

#define QM_NOTING_WRAP_VOID(fn, note)    \
    extern "C" void __real_##fn(void);   \
    extern "C" void __wrap_##fn(void) {  \
        note(#fn);                       \
        __real_##fn();                   \
    }

#define QM_NOTING_WRAP_ONE(fn, type, note)  \
    extern "C" void __real_##fn(type);      \
    extern "C" void __wrap_##fn(type a) {   \
        note(#fn);                          \
        __real_##fn(a);                     \
    }
