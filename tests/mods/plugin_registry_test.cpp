// The plugin and built-in resolver registries: the id rule on every registration (C++ and C),
// one callback of a kind per id, the address rules of the hook lists, and what the queries
// list.
#include <gtest/gtest.h>

#include <functional>

#include "alloc_failure.h"
#include "mods/plugin_api/psx_mod_plugin.h"
#include "mods/registry/builtin_resolver_registry.h"
#include "mods/registry/mod_plugin_registry.h"

using namespace QuillmereV4;

namespace {

// One counter for each callback, so a test can tell which of two competing registrations was kept
// and not only that something ran.
int g_calls[2];
void first() { ++g_calls[0]; }
void second() { ++g_calls[1]; }
void entry(CPUState *, std::uint32_t) {}
int filter(CPUState *, std::uint32_t) { return 0; }

// Answers true on purpose: a later attempt to replace it uses a resolver that answers false, so
// the result shows which one is stored.
bool resolver(const ModPackage &, const ModSelection &, const ModBuiltinResolverContext &,
              std::vector<ModResolution::Write> &, std::vector<std::string> &) {
    return true;
}

// The plugin and resolver registries outlive a test, so both are emptied before and after each
// one, together with the call counters.
class PluginRegistry : public ::testing::Test {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        mod_clear_plugins_for_tests();
        mod_clear_builtin_resolvers_for_tests();
        g_calls[0] = g_calls[1] = 0;
    }
};

// Tries every id against each way of registering. The addresses and callbacks are ones the
// registrations accept, so a refusal can only be due to the id.
TEST_F(PluginRegistry, EveryRegistrationKeepsTheIdRule) {
    using Registration = std::function<bool(const std::string &)>;
    // Each entry reduces its registration to a yes or no for an id. The C functions answer with an
    // int, so they are compared with 1 to fit the same signature.
    const std::vector<std::pair<const char *, Registration>> registrations = {
        {"activation", [](const std::string &id) { return mod_register_activation_plugin(id, first); }},
        {"vblank", [](const std::string &id) { return mod_register_vblank_plugin(id, first); }},
        {"savestate", [](const std::string &id) { return mod_register_savestate_plugin(id, first); }},
        {"entry", [](const std::string &id) { return mod_register_function_entry_plugin(id, 0x80012340, entry); }},
        {"filter", [](const std::string &id) { return mod_register_function_filter_plugin(id, 0x80012344, filter); }},
        {"guest function",
         [](const std::string &id) { return mod_register_guest_function_plugin(id, 0x8F000000, entry); }},
        {"instruction",
         [](const std::string &id) { return mod_register_instruction_plugin(id, 0x80010000, 0, entry); }},
        {"resolver", [](const std::string &id) { return mod_register_builtin_resolver(id, resolver); }},
        {"C activation",
         [](const std::string &id) { return psx_mod_register_activation_plugin(id.c_str(), first) == 1; }},
        {"C vblank", [](const std::string &id) { return psx_mod_register_vblank_plugin(id.c_str(), first) == 1; }},
        {"C savestate",
         [](const std::string &id) { return psx_mod_register_savestate_plugin(id.c_str(), first) == 1; }},
        {"C entry",
         [](const std::string &id) {
             return psx_mod_register_function_entry_plugin(id.c_str(), 0x80012340, entry) == 1;
         }},
        {"C filter",
         [](const std::string &id) {
             return psx_mod_register_function_filter_plugin(id.c_str(), 0x80012344, filter) == 1;
         }},
        {"C guest function",
         [](const std::string &id) {
             return psx_mod_register_guest_function_plugin(id.c_str(), 0x8F000004, entry) == 1;
         }},
        {"C instruction",
         [](const std::string &id) {
             return psx_mod_register_instruction_plugin(id.c_str(), 0x80010004, 0, entry) == 1;
         }},
    };
    // The limit is 96 characters, so 97 fail and 96 pass. Lowercase letters, digits, dots, dashes
    // and underscores are accepted, while a capital, a space, a slash, or a dot at either end is
    // refused.
    const std::vector<std::pair<std::string, bool>> ids = {
        {std::string(97, 'a'), false},
        {"psx.A", false},
        {"psx cd", false},
        {"psx/cd", false},
        {".", false},
        {".a", false},
        {"a.", false},
        {"", false},
        {"x", true},
        {"psx.cd-speed", true},
        {std::string(96, 'a'), true},
        {"a_0-9.z", true},
    };
    for (const auto &[id, valid] : ids) {
        for (const auto &[name, registration] : registrations) {
            // Needed between registrations, not only between ids: the C++ and C entry hooks use
            // the same id and address, so the second would be refused as a duplicate.
            clear();
            EXPECT_EQ(registration(id), valid) << name << " of \"" << id << "\"";
            if (!valid) {
                // A refused id must leave nothing behind, not even an empty record.
                EXPECT_TRUE(registered_plugins().empty() && builtin_resolvers().empty()) << name;
            }
        }
    }
}

// For each kind of callback the first registration of an id wins and later ones are refused. The
// kinds are run through one table, since their register and invoke functions have matching
// signatures.
TEST_F(PluginRegistry, OneCallbackOfAKindPerId) {
    using Register = bool (*)(const std::string &, ModPluginCallback);
    using Invoke = void (*)(std::string_view);
    const std::vector<std::pair<Register, Invoke>> kinds = {
        {mod_register_activation_plugin, mod_invoke_activation_plugin},
        {mod_register_vblank_plugin, mod_invoke_vblank_plugin},
        {mod_register_savestate_plugin, mod_invoke_savestate_plugin},
    };
    for (const auto &[register_kind, invoke] : kinds) {
        clear();
        // The refused null must not occupy the slot, which the successful registration on the next
        // line shows.
        EXPECT_FALSE(register_kind("p", nullptr));
        EXPECT_TRUE(register_kind("p", first));
        EXPECT_FALSE(register_kind("p", second));
        EXPECT_TRUE(register_kind("q", second));
        invoke("p");
        // Invoking an id nobody registered does nothing. The counters below would otherwise differ
        // from one call of first and none of second.
        invoke("unknown");
        EXPECT_EQ(g_calls[0], 1);
        EXPECT_EQ(g_calls[1], 0);
    }
    // Each kind fills its own slot: the savestate callback above did not take the activation one.
    EXPECT_TRUE(mod_register_activation_plugin("p", second));
    // The last pass of the loop left "p" with only a savestate callback and second uncalled, so
    // the count of 1 below comes from this invocation.
    mod_invoke_activation_plugin("p");
    EXPECT_EQ(g_calls[1], 1);

    EXPECT_TRUE(mod_register_builtin_resolver("r", resolver));
    // Were this one to replace the first, the call through find_builtin_resolver below would
    // answer false.
    EXPECT_FALSE(mod_register_builtin_resolver("r", [](auto &&...) { return false; }));
    EXPECT_FALSE(mod_register_builtin_resolver("s", ModBuiltinResolver{}));
    ASSERT_NE(find_builtin_resolver("r"), nullptr);
    ModPackage package;
    std::vector<ModResolution::Write> writes;
    std::vector<std::string> errors;
    EXPECT_TRUE((*find_builtin_resolver("r"))(package, {}, {}, writes, errors));  // the first one stayed
    // The refused duplicate and the empty resolver "s" have added nothing.
    EXPECT_EQ(builtin_resolvers().size(), 1u);
}

// 0x80012340, 0xA0012340 and 0x00012340 are the same physical address once the top three bits are
// dropped. An id may hold it once, whether as an entry hook or as a filter, but another id may
// hold it as well.
TEST_F(PluginRegistry, EntryHooksAndFiltersShareOnePhysicalAddressPerId) {
    EXPECT_TRUE(mod_register_function_entry_plugin("a", 0x80012340, entry));
    EXPECT_FALSE(mod_register_function_filter_plugin("a", 0xA0012340, filter));
    EXPECT_FALSE(mod_register_function_entry_plugin("a", 0x00012340, entry));
    EXPECT_TRUE(mod_register_function_filter_plugin("b", 0xA0012340, filter));
    EXPECT_TRUE(mod_register_function_filter_plugin("a", 0x80012344, filter));
    // Address 0 is refused even with a valid callback.
    EXPECT_FALSE(mod_register_function_entry_plugin("a", 0, entry));
    EXPECT_FALSE(mod_register_function_filter_plugin("a", 0x80012348, nullptr));
    // The C functions answer 0 for a null id, and likewise for the zero address and the null
    // callback that the C++ ones refuse.
    EXPECT_EQ(psx_mod_register_function_entry_plugin(nullptr, 0x80012348, entry), 0);
    EXPECT_EQ(psx_mod_register_function_entry_plugin("a", 0, entry), 0);
    EXPECT_EQ(psx_mod_register_function_filter_plugin("a", 0x80012348, nullptr), 0);

    const std::vector<ModFunctionEntryHook> hooks = mod_function_entry_hooks("a");
    // Of all the attempts for "a" just two were accepted, and each fills one of the two callback
    // fields and leaves the other null.
    ASSERT_EQ(hooks.size(), 2u);
    EXPECT_EQ(hooks[0].address, 0x80012340u);  // kept as registered
    EXPECT_EQ(hooks[0].entry, &entry);
    EXPECT_EQ(hooks[0].filter, nullptr);
    EXPECT_EQ(hooks[1].address, 0x80012344u);
    EXPECT_EQ(hooks[1].entry, nullptr);
    EXPECT_EQ(hooks[1].filter, &filter);
    EXPECT_EQ(mod_function_entry_hooks("b")[0].address, 0xA0012340u);
    EXPECT_TRUE(mod_function_entry_hooks("unknown").empty());
}

// The rows run in order against one registry, so accepted addresses stay taken; that is what
// refuses the last row. Accepted addresses lie from 0x0F000000 to 0x0FFFFFFC physically and on a
// word boundary: 0x8EFFFFFC is one word too low, and 0x8F000002 is not aligned.
TEST_F(PluginRegistry, GuestFunctionAddresses) {
    const std::vector<std::pair<std::uint32_t, bool>> addresses = {
        {0x8F000000, true},  {0x0FFFFFFC, true},  {0x8EFFFFFC, false}, {0x9F000000, false},
        {0xC0000000, false}, {0x8F000002, false}, {0x1F000000, false}, {0xAF000000, false},  // taken by 0x8F000000
    };
    for (const auto &[address, accepted] : addresses) {
        EXPECT_EQ(mod_register_guest_function_plugin("a", address, entry), accepted) << std::hex << address;
    }
    EXPECT_FALSE(mod_register_guest_function_plugin("b", 0xAF000000, entry));  // any id's address counts
    // The next free word is accepted for "b", so the refusal above was about the address and not
    // about the id.
    EXPECT_TRUE(mod_register_guest_function_plugin("b", 0xAF000004, entry));
    EXPECT_FALSE(mod_register_guest_function_plugin("b", 0xAF000008, nullptr));
    const std::vector<ModFunctionEntryHook> functions = mod_guest_functions("a");
    ASSERT_EQ(functions.size(), 2u);
    // Unlike entry hooks, which keep the address as it was registered, guest functions are stored
    // by physical address: 0x8F000000 becomes 0x0F000000.
    EXPECT_EQ(functions[0].address, 0x0F000000u);  // physical
    EXPECT_EQ(functions[1].address, 0x0FFFFFFCu);
    EXPECT_EQ(mod_guest_functions("b")[0].address, 0x0F000004u);
}

// Instruction hooks must lie on a word boundary within the first 8 MiB of physical memory:
// 0x807FFFFC is the last word that fits, and 0x80800000 is just past it. The last row repeats the
// first one's physical address for the same id and is refused.
TEST_F(PluginRegistry, InstructionHookAddresses) {
    const std::vector<std::pair<std::uint32_t, bool>> addresses = {
        {0x807FFFFC, true},  {0x001FFFFC, true},  {0x80800000, false},
        {0x80000002, false}, {0xC0000000, false}, {0xA07FFFFC, false},  // same physical address as the first
    };
    for (const auto &[address, accepted] : addresses) {
        EXPECT_EQ(mod_register_instruction_plugin("a", address, 0x24020001, entry), accepted) << std::hex << address;
    }
    // Here an address is taken for one id only, unlike guest functions, where a second id is
    // refused too.
    EXPECT_TRUE(mod_register_instruction_plugin("b", 0xA07FFFFC, 0, entry));
    const std::vector<ModInstructionHook> hooks = mod_instruction_hooks("a");
    ASSERT_EQ(hooks.size(), 2u);
    // The list keeps the order of registration and does not sort by address: 0x7FFFFC comes before
    // 0x1FFFFC.
    EXPECT_EQ(hooks[0].address, 0x7FFFFCu);
    EXPECT_EQ(hooks[0].expected_word, 0x24020001u);
    EXPECT_EQ(hooks[1].address, 0x1FFFFCu);
}

// Only what a package must declare to run is listed: savestate callbacks and instruction hooks
// ride along with a plugin that is listed for something else.
// Every allocation of each C registration fails in turn: the entry answers 0 and the registry
// holds nothing of the id (no empty record either), or 1 and the id is registered.
TEST_F(PluginRegistry, ACRegistrationThatRunsOutOfMemoryIsRefusedWhole) {
    const char *const id = "plugin.with-a-longer-id";  // longer than a string keeps in place
    // The table is built before any failure is armed, so the allocations of its std::function
    // objects do not count as those of a registration.
    const std::vector<std::pair<const char *, std::function<int()>>> entries = {
        {"activation", [&] { return psx_mod_register_activation_plugin(id, first); }},
        {"vblank", [&] { return psx_mod_register_vblank_plugin(id, first); }},
        {"savestate", [&] { return psx_mod_register_savestate_plugin(id, first); }},
        {"function entry", [&] { return psx_mod_register_function_entry_plugin(id, 0x80012340u, entry); }},
        {"function filter", [&] { return psx_mod_register_function_filter_plugin(id, 0x80012340u, filter); }},
        {"guest function", [&] { return psx_mod_register_guest_function_plugin(id, 0x8F000100u, entry); }},
        {"instruction", [&] { return psx_mod_register_instruction_plugin(id, 0x80012340u, 0, entry); }},
    };
    for (const auto &[name, registration] : entries) {
        SCOPED_TRACE(name);
        // Moves the failing allocation one further each round. There is no fixed upper bound,
        // because the number of allocations is an internal matter of each registration.
        for (long n = 0;; ++n) {
            clear();
            int result = -1;
            bool threw = false, failed = false;
            {
                // Failures are armed only within this block, so clearing the registry and the
                // checks afterwards can allocate normally.
                qmtest::AllocFailAfter fail(n);
                try {
                    result = registration();
                } catch (...) {
                    threw = true;
                }
                // A failure still pending means that the registration finished before reaching it.
                // This must be read while the guard is alive.
                failed = !qmtest::alloc_fail_pending();
            }
            SCOPED_TRACE(n);
            ASSERT_FALSE(threw);
            EXPECT_EQ(result, failed ? 0 : 1);
            EXPECT_EQ(registered_plugins().count(id), failed ? 0u : 1u);
            EXPECT_EQ(mod_plugin_registered(id), !failed);
            // The first round without a failure is the last one, and it has also checked the
            // successful case.
            if (!failed) break;
        }
    }
}

// Registers six ids, each for one different thing. The listing must come back sorted whatever the
// order of registration, and without save-only and insn-only, although both count as registered.
TEST_F(PluginRegistry, ListedIdsAndRegisteredIds) {
    ASSERT_TRUE(mod_register_savestate_plugin("save-only", first));
    ASSERT_TRUE(mod_register_instruction_plugin("insn-only", 0x80010000, 0, entry));
    ASSERT_TRUE(mod_register_vblank_plugin("z.vblank", first));
    ASSERT_TRUE(mod_register_guest_function_plugin("m.guest", 0x8F000000, entry));
    ASSERT_TRUE(mod_register_function_filter_plugin("b.filter", 0x80012340, filter));
    ASSERT_TRUE(mod_register_activation_plugin("a.act", first));
    EXPECT_EQ(mod_registered_plugin_ids(), (std::vector<std::string>{"a.act", "b.filter", "m.guest", "z.vblank"}));
    for (const char *id : {"save-only", "insn-only", "a.act", "b.filter", "m.guest", "z.vblank"}) {
        EXPECT_TRUE(mod_plugin_registered(id)) << id;
    }
    EXPECT_FALSE(mod_plugin_registered("unknown"));
    // The full registry holds all six, including the two that the listing leaves out.
    EXPECT_EQ(registered_plugins().size(), 6u);
}

}  // namespace
