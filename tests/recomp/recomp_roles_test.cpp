// The interlock step's register-role tables: the interpreter's hold the roles each MIPS
// instruction has, and the translator's copy holds the same, so translated code and the
// interpreter charge the same instruction the same way.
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

// The roles by opcode (bit 0 reads rs, bit 1 rt, bit 2 rd, bit 3 writes r31), as the
// instruction set gives them; every opcode not listed has none.
struct RoleRun {
    unsigned first, last, roles;
};
constexpr RoleRun kPrimaryRoles[] = {
    {0x01, 0x01, 1},  // REGIMM branches read rs (the link bit is added by rt)
    {0x03, 0x03, 8},  // JAL writes r31
    {0x04, 0x05, 3},  // BEQ, BNE
    {0x06, 0x07, 1},  // BLEZ, BGTZ
    {0x08, 0x0E, 3},  // ADDI .. XORI: read rs, and rt is named (the written register)
    {0x0F, 0x0F, 2},  // LUI
    {0x20, 0x26, 1},  // loads (their own helpers step them)
    {0x28, 0x2B, 3},  // SB, SH, SWL, SW
    {0x2E, 0x2E, 3},  // SWR
};
constexpr RoleRun kSpecialRoles[] = {
    {0x00, 0x00, 6}, {0x02, 0x03, 6},  // SLL, SRL, SRA: rt and rd
    {0x04, 0x04, 7}, {0x06, 0x07, 7},  // SLLV, SRLV, SRAV
    {0x08, 0x09, 5},                   // JR, JALR: rs and rd
    {0x10, 0x10, 4}, {0x12, 0x12, 4},  // MFHI, MFLO
    {0x11, 0x11, 1}, {0x13, 0x13, 1},  // MTHI, MTLO
    {0x18, 0x1B, 3},                   // MULT, MULTU, DIV, DIVU
    {0x20, 0x27, 7}, {0x2A, 0x2B, 7},  // ADD .. NOR, SLT, SLTU
};

template <size_t N>
std::vector<unsigned> expand(const RoleRun (&runs)[N]) {
    std::vector<unsigned> out(64, 0);
    for (const RoleRun &r : runs)
        for (unsigned i = r.first; i <= r.last; ++i) out[i] = r.roles;
    return out;
}

TEST(RecompRoles, TheInterpretersRoleTablesHoldEachInstructionsRoles) {
    const struct {
        const char *name;
        const u8 *table;
        std::vector<unsigned> expected;
    } tables[] = {{"primary", PSX_INTERP_ROLES_PRIMARY, expand(kPrimaryRoles)},
                  {"special", PSX_INTERP_ROLES_SPECIAL, expand(kSpecialRoles)}};
    for (const auto &t : tables)
        for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(t.table[i], t.expected[i]) << t.name << " 0x" << std::hex << i;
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
