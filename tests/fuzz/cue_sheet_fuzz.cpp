// CUE sheets: the sheet's text and the bytes of the two track files a sheet may name ("a.bin"
// and "b.bin", beside it), read as a sheet and then as the disc it describes.
#include "cdrom/cue_sheet.h"
#include "disc_walk.h"
#include "fuzz_support.h"

QM_FUZZ_TARGET(cue_sheet) {
    FuzzedDataProvider in(data, size);
    const std::filesystem::path dir = qmfuzz::fresh_dir("cue");
    const std::string sheet = in.ConsumeRandomLengthString(8192);
    // Track files stay a few dozen sectors long: layouts, not lengths, are what the reader checks.
    const size_t first = in.ConsumeIntegralInRange<size_t>(0, 48 * 2352);
    qmfuzz::write_file(dir / "a.bin", in.ConsumeBytes<u8>(first));
    qmfuzz::write_file(dir / "b.bin", in.ConsumeRemainingBytes<u8>());
    const std::filesystem::path cue = dir / "sheet.cue";
    qmfuzz::write_file(cue, sheet);

    const QuillmereV4::CueSheet parsed = QuillmereV4::parse_cue_sheet(cue);
    (void)parsed.usable();
    (void)parsed.has_non_binary_file();
    (void)parsed.data_file_index();
    qmfuzz::walk_disc(cue);
}
