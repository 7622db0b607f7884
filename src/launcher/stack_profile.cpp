/*
 * Answers that no profile exists, leaving an empty string in any buffer that has room for it.
 */
#include "launcher/stack_profile.h"

extern "C" int stack_profile_json(char *buf, int size) {
    if (buf && size > 0) buf[0] = '\0';
    return 0;
}
