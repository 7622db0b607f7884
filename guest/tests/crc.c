/* Computes the CRC-32 of a 4 KiB pattern buffer (CRC_BYTES when defined) and leaves it in
 * the mailbox: word 0 the CRC, word 1 a done marker. Interrupts stay off throughout. */
#include "mailbox.h"

#ifndef CRC_BYTES
#define CRC_BYTES 4096
#endif

static unsigned char buffer[CRC_BYTES];

static unsigned int crc32(const unsigned char *p, unsigned int n) {
    unsigned int crc = 0xFFFFFFFFu;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

int main(void) {
    for (unsigned int i = 0; i < sizeof buffer; ++i) buffer[i] = (unsigned char)(i * 7u + (i >> 8));
    GUEST_MAILBOX[0] = crc32(buffer, sizeof buffer);
    GUEST_MAILBOX[1] = 0x600DC0DEu;
    return 0;
}
