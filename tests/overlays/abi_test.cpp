// The shard interface header, as shard producers compile it, against the runtime's own types.
#include <type_traits>

#include "core/cpu/cpu_state.h"
#include "overlay_fixture.h"
#include "overlays/overlay_abi.h"
#include "overlays/overlay_callbacks.h"

namespace overlay_test {
namespace {

namespace abi = qm_module_abi;
static_assert(static_cast<u32>(abi::PSX_OVERLAY_SHARD_ABI) == static_cast<u32>(OVERLAY_SHARD_ABI));
static_assert(sizeof(abi::CPUState) == sizeof(::CPUState));
static_assert(offsetof(abi::CPUState, pc) == offsetof(::CPUState, pc));
static_assert(offsetof(abi::CPUState, write_word) == offsetof(::CPUState, write_word));
static_assert(std::is_same_v<decltype(&abi::overlay_init), void (*)(const OverlayCallbacks *)>);
static_assert(std::is_same_v<decltype(&abi::overlay_abi), uint32_t (*)(void)>);
static_assert(std::is_same_v<decltype(&abi::overlay_pair_id), uint64_t (*)(void)>);
static_assert(std::is_same_v<decltype(&abi::overlay_flush_cycles), void (*)(void)>);
static_assert(std::is_same_v<abi::OverlayShardFn, void (*)(abi::CPUState *)>);

TEST(ShardAbi, TheBuildCopiesTheHeadersBesideTheExecutable) {
    const char *build = std::getenv("QM_BUILD_DIR");
    ASSERT_NE(build, nullptr);
    for (const char *h : {"overlay_abi.h", "bios_module_abi.h"})
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(build) / "overlay_toolchain" / "include" / h)) << h;
}

}  // namespace
}  // namespace overlay_test
