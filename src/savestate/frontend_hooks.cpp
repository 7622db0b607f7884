// The save states' front-end table: nothing until the launcher arms it.
#include "savestate/frontend_hooks.h"

namespace {

void no_refusal(int, int, const char *) {}
void no_notice(int, int, int) {}
void no_op() {}
void no_admit(int) {}

constexpr SavestateFrontendHooks kUnarmed = {
    .refused = no_refusal,
    .notify = no_notice,
    .loaded = no_op,
    .rb_snap_loaded = no_op,
    .netplay_ended = no_op,
    .netplay_admit = no_admit,
};

}  // namespace

extern "C" {

constinit SavestateFrontendHooks g_savestate_frontend = kUnarmed;

void savestate_set_frontend_hooks(const SavestateFrontendHooks *hooks) {
    g_savestate_frontend = hooks ? *hooks : kUnarmed;
}
}
