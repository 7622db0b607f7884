// CD audio and XA-ADPCM as far as the data path needs them: the decoder's reset, the data-end
// interrupt of CD audio, and the stream queries. Sectors are not decoded and audio tracks do
// not play yet: an XA audio sector is handled like any other sector by the data decision.
#include "cdrom/cdrom.h"
#include "cdrom/cdrom_diag.h"
#include "cdrom/cdrom_internal.h"

namespace cdrom_detail {

void xa_reset_decoder() {
    cd.xa_hist_l[0] = cd.xa_hist_l[1] = 0;
    cd.xa_hist_r[0] = cd.xa_hist_r[1] = 0;
    cd.xa_stream_file = 0xFF;
    cd.xa_stream_channel = 0xFF;
    cd.xa_stream_coding = 0xFF;
    cd.xa_stream_active = 0;
}

int xa_decode_sector(const u8 *, s32, u8, u8, u8, u8) { return 0; }

void cdda_step(u32) {}

void deliver_cdda_data_end() {
    if (cd.cdda_data_end_pending != 1 || cd.irq_flag != 0) return;
    cd.cdda_data_end_pending = 0;
    respond1(INT_DATA_END, cd.stat_reg);
    trace_if_masked();
    present_cdrom_irq();
}

}  // namespace cdrom_detail

using cdrom_detail::cd;

extern "C" {

int cdrom_xa_stream_active(void) { return cd.xa_stream_active; }

int cdrom_fmv_stream_pending(void) {
    if (cd.xa_stream_active) return 1;
    const u8 streaming_modes = cdrom_detail::MODE_XA_ADPCM | cdrom_detail::MODE_WHOLE_SECTOR | cdrom_detail::MODE_XA_FILTER;
    return cd.reading && (cd.mode_reg & streaming_modes) != 0 ? 1 : 0;
}
}
