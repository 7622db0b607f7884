// Disc images are opened as files: what stands at an image's path and is not a regular file is
// refused at once by the readers (the image reader, its raw-or-cooked probe, the CHD reader and
// disc identification), never waited on (a FIFO) or read without end (a link to /dev/zero), and
// the kind is judged on the file opened, not on a look at the path before the open.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <fstream>

#include "cdrom/disc_identity.h"
#include "cdrom/iso_reader.h"
#include "cdrom/stream_read.h"
#include "disc/disc_builder.h"
#include "odd_files.h"
#include "support.h"

namespace {
namespace fs = std::filesystem;

const char *const kNoImage = "Could not open the disc image or its CUE-referenced BIN file.";
const char *const kNoChd = "Could not open or decode the CHD disc image.";

// What each reader makes of the path: "open raw-probe identified|error".
std::string read_every_way(const fs::path &image) {
    PS1::ISOReader reader;
    bool raw = false;
    const QuillmereV4::DiscIdentity id = QuillmereV4::identify_disc(image, "", 0, false, false, nullptr);
    return std::string(reader.Open(image.string()) ? "open" : "closed") + " " +
           (PS1::ISOReader::FirstFileIsRaw(image.string(), &raw) ? "probed" : "unprobed") + " " +
           (id.mounted ? "mounted" : "unmounted") + "|" + id.error;
}

TEST(DiscImageFiles, WhatIsNotAFileIsRefusedAtOnce) {
    for (const qmtest::OddFile &odd : qmtest::kOddFiles) {
        for (const char *name : {"disc.iso", "disc.chd"}) {
            SCOPED_TRACE(std::string(odd.name) + " as " + name);
            qmtest::TempDir tmp;
            odd.make(tmp.path() / name);
            const qmtest::ChildResult r = qmtest::run_in_child(
                {}, [&] { return std::printf("%s\n", read_every_way(tmp.path() / name).c_str()) > 0 ? 0 : 1; },
                std::chrono::seconds(20));
            EXPECT_EQ(r.output, std::string("closed unprobed unmounted|") +
                                    (std::string(name) == "disc.chd" ? kNoChd : kNoImage) + "\n");
        }
        // A sheet's track file.
        SCOPED_TRACE(std::string(odd.name) + " as a sheet's BIN");
        qmtest::TempDir tmp;
        odd.make(tmp.path() / "track.bin");
        qmdisc::write_text(tmp.path() / "disc.cue", "FILE \"track.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
        const qmtest::ChildResult r = qmtest::run_in_child(
            {}, [&] { return std::printf("%s\n", read_every_way(tmp.path() / "disc.cue").c_str()) > 0 ? 0 : 1; },
            std::chrono::seconds(20));
        EXPECT_EQ(r.output.substr(0, r.output.find('|')), "closed unprobed unmounted");
    }
}

// The image's path turns between a regular file and a FIFO (FlippingPath): every reader answers
// each time, whichever it met.
TEST(DiscImageFiles, AFifoSwappedInAfterALookIsNeverWaitedOn) {
    qmtest::TempDir tmp;
    const fs::path dir = tmp.path();
    qmdisc::write_bytes(dir / "real.iso", qmdisc::build_iso().bytes);
    qmdisc::write_bytes(dir / "real.chd", qmdisc::Bytes(4096, 1));
    const qmtest::FlippingPath iso(dir / "swap.iso", dir / "real.iso"), chd(dir / "swap.chd", dir / "real.chd");
    const qmtest::ChildResult r = qmtest::run_in_child(
        {},
        [&] {
            int opened = 0;
            for (int i = 0; i < 3000; ++i) {
                PS1::ISOReader reader;
                bool raw = false;
                opened += reader.Open((dir / "swap.iso").string()) ? 1 : 0;
                (void)reader.Open((dir / "swap.chd").string());
                (void)PS1::ISOReader::FirstFileIsRaw((dir / "swap.iso").string(), &raw);
                (void)QuillmereV4::identify_disc(dir / "swap.iso", "", 0, false, false, nullptr);
            }
            std::printf("answered every time\n");
            return opened > 0 ? 0 : 2;
        },
        std::chrono::seconds(60));
    EXPECT_EQ(r.output, "answered every time\n");
    EXPECT_EQ(r.exit_code, 0);
}

// Where /proc is not mounted (a chroot, a sandbox) an image still opens. The child takes a mount
// namespace of its own (where the system allows one) and hides /proc under an empty tmpfs.
TEST(DiscImageFiles, AnImageOpensWhereProcIsNotMounted) {
    qmtest::TempDir tmp;
    const qmdisc::Bytes iso = qmdisc::build_iso().bytes;
    qmdisc::write_bytes(tmp.path() / "real.iso", iso);
    const qmtest::ChildResult r = qmtest::run_in_child(
        {},
        [&] {
            if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
            if (::mount("none", "/proc", "tmpfs", 0, nullptr) != 0) return 77;
            std::ifstream stream;
            u64 size = 0;
            if (!image_open_stream(tmp.path() / "real.iso", stream, &size)) return 1;
            char first = 1;
            return size == iso.size() && image_read_exact(stream, 0, &first, 1) && first == static_cast<char>(iso[0])
                       ? 0
                       : 2;
        },
        std::chrono::seconds(20));
    if (r.exit_code == 77) GTEST_SKIP() << "no mount namespace of its own here";
    EXPECT_EQ(r.exit_code, 0) << r.output;
}

}  // namespace
