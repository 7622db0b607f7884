// The translator's copy of the interlock step's register-role tables equals the interpreter's:
// translated code and the interpreter must charge the same instruction the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "core/cpu/interp.h"

namespace {

std::vector<unsigned> python_table(const std::string &text, const std::string &name) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string head;
        words >> head;
        if (head != name) continue;
        std::vector<unsigned> out;
        for (unsigned v; words >> v;) out.push_back(v);
        return out;
    }
    return {};
}

TEST(RecompRoles, TheTranslatorsRoleTablesAreTheInterpreters) {
    const std::string cmd = std::string("PYTHONPATH=") + QM_RECOMP_ROOT + " " QM_PYTHON " -m recomp roles";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string text;
    char buf[512];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    ASSERT_EQ(pclose(p), 0) << text;
    const struct {
        const char *name;
        const u8 *table;
    } tables[] = {{"primary", PSX_INTERP_ROLES_PRIMARY}, {"special", PSX_INTERP_ROLES_SPECIAL}};
    for (const auto &t : tables) {
        const std::vector<unsigned> py = python_table(text, t.name);
        ASSERT_EQ(py.size(), 64u) << t.name;
        for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(py[i], t.table[i]) << t.name << " 0x" << std::hex << i;
    }
}

}  // namespace
