/*
 * Runs the chdman program and reports its result to tests. make_chd goes through run_chdman twice,
 * to create and to verify, and puts the program's output into the exception when either step
 * fails.
 */
#include "disc/chdman.h"

#include <stdexcept>

#include "platform/process.h"
#include "support.h"

namespace qmdisc {

bool chdman_available() { return !platform_find_program("chdman").empty(); }

bool run_chdman(const std::vector<std::string> &args, std::string *output) {
    std::vector<std::string> argv = {"chdman"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qmtest::run_program(argv, output, 60000);
}

void make_chd(const std::filesystem::path &input, const std::filesystem::path &output,
              const std::vector<std::string> &extra) {
    std::vector<std::string> args = {"createcd", "-i", input.string(), "-o", output.string(), "-f"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string out;
    // A failed create throws here, so verify sees a file that chdman reported as written.
    if (!run_chdman(args, &out)) throw std::runtime_error("chdman createcd failed for " + output.string() + ": " + out);
    if (!run_chdman({"verify", "-i", output.string()}, &out))
        throw std::runtime_error("chdman verify failed for " + output.string() + ": " + out);
}

}  // namespace qmdisc
