#include "host/mod_pad_ext.h"

extern "C" {
void mod_controller_source_begin_frame(void) {}
int mod_controller_source_sample(unsigned, PSXModControllerState *, int *removed) {
    if (removed) *removed = 0;
    return 0;
}
int mod_pad_transform_initial_type(unsigned) { return -1; }
int mod_pad_transform_run(unsigned, const PSXModPadFrame *, const PSXModPadOutput *, PSXModPadOutput *) { return 0; }
int pad_ext_source_sample(void *, unsigned slot, PSXModControllerState *state, int *removed) {
    return mod_controller_source_sample(slot, state, removed);
}
void pad_ext_source_release(void *, unsigned, PsxNetPad *) {}
void pad_ext_source_resolve(void *, unsigned, const PSXModControllerState *, int, PsxNetPad *) {}
}
