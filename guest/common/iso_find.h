/* Finding a file on an ISO-9660 data disc through the polling CD-ROM driver. */
#ifndef GUEST_ISO_FIND_H
#define GUEST_ISO_FIND_H

#include "cd_poll.h"

/* Looks up "NAME" in the root directory or "DIR/NAME" one level below; names are compared
 * without case and without their ";1" version. buf is a 2,048-byte sector buffer of the
 * caller. 1 with the file's first sector and byte size, 0 when the file is not there or the
 * volume cannot be read. */
int iso_find(const char *path, cd_u32 *lba, cd_u32 *size, cd_u8 *buf);

#endif
