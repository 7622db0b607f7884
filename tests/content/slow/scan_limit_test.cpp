// The replacement scan refuses more than 262,144 candidate files (slow: makes 262,145 files).
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fixtures/duck_pack_files.h"
#include "support.h"

using namespace qmduck;

// Files are made in numbered folders of 4096, numbered on across folders by folder * 4096 + i.
// Folders 0 to 63 hold 64 * 4096 = 262144 files, and the bound 262145 leaves folder 64 a single
// file, the one past the limit.
TEST(DuckPackScanLimit, FileLimit) {
    qmtest::TempDir dir;
    const fs::path repl = dir.path() / "replacements";
    for (int folder = 0; folder < 65; ++folder) {
        const fs::path sub = repl / std::to_string(folder);
        fs::create_directories(sub);
        for (int i = 0; i < 4096 && folder * 4096 + i < 262145; ++i) {
            const std::string path = (sub / ("texupload-" + std::to_string(i) + ".png")).string();
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            ::close(fd);
        }
    }
    std::string error;
    // Opening must fail as a whole: no pack comes back and the reason arrives through error.
    Pack pack = open_pack(dir.path(), &error);
    EXPECT_FALSE(pack);
    EXPECT_EQ(error, "texture replacement file limit (262144) exceeded");
}
