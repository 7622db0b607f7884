// A pack's config.yaml whose reading fails part-way (an I/O error, as a failing disk or a network
// folder gives): the settings of the lines read before the failure hold, the line it cut short
// is not used, and the pack opens. The program's read is wrapped (--wrap=read): once armed with
// a file, the second read of that file fails with EIO.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "content/duck/duck_texture_pack_state.h"
#include "fixtures/duck_pack_files.h"
#include "support.h"

using namespace qmduck;

namespace {

ino_t s_failing_file = 0;
int s_reads = 0;

}  // namespace

extern "C" ssize_t __real_read(int fd, void *buf, size_t n);
extern "C" ssize_t __wrap_read(int fd, void *buf, size_t n) {
    struct stat st {};
    if (s_failing_file != 0 && ::fstat(fd, &st) == 0 && st.st_ino == s_failing_file && ++s_reads == 2) {
        errno = EIO;
        return -1;
    }
    return __real_read(fd, buf, n);
}

TEST(DuckPackConfigReadError, SettingsReadBeforeTheFailureHold) {
    qmtest::TempDir dir;
    // The first read ends in the middle of the second setting's value (64 KiB; "12" of "12345").
    std::string yaml = "DumpC16Textures: true\n";
    const std::string cut = "MaxVRAMWriteCoalesceWidth: 12345\n";
    yaml += std::string(65536 - yaml.size() - 30, '#') + "\n";
    const size_t before_cut = 65536 - yaml.size();
    ASSERT_EQ(cut.substr(0, before_cut), "MaxVRAMWriteCoalesceWidth: 12");
    yaml += cut + "MaxVRAMWriteSplits: 7\n";
    const fs::path file = dir.path() / "config.yaml";
    write_text(file, yaml);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    s_failing_file = st.st_ino;
    s_reads = 0;
    Pack pack = open_pack(dir.path());
    s_failing_file = 0;
    ASSERT_TRUE(pack);
    EXPECT_EQ(s_reads, 2) << "the failing read was made";
    DuckTexturePackConfig c;
    duck_texture_pack_get_config(pack.get(), &c);
    EXPECT_TRUE(c.DumpC16Textures) << "read before the failure";
    EXPECT_EQ(c.MaxVRAMWriteCoalesceWidth, 0) << "cut short by the failure";
    EXPECT_EQ(c.MaxVRAMWriteSplits, 0) << "never read";
    EXPECT_EQ(message(pack.get()), "");
}
