// Committing a plan: the disc's identity (hashed once per path), media preparation,
// resolution, then an installation that verifies everything it can (plan errors, netplay
// requirements, the stock disc ranges overlays replace, the derived disc) before it changes
// anything, keeps the selection in state.toml (one that cannot be kept still plays), and only
// then publishes the plan and its sector indexes. Also the
// netplay session's plan fingerprint and its check.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "cdrom/iso_reader.h"
#include "cdrom/stream_read.h"
#include "config/launch_timing.h"
#include "util/echo_text.h"
#include "util/hash.h"
#include "mods/mod_counters.h"
#include "mods/package/value_rules.h"
#include "mods/runtime/mod_runtime.h"
#include "mods/runtime/runtime_state.h"

namespace QuillmereV4 {

namespace fs = std::filesystem;
using runtime::RuntimeMods;
using runtime::state;

namespace {

// Raw-disc offsets count 2352-byte sectors and user-data offsets count 2048-byte ones. Range
// hashing and the sector indexes both divide by these sizes, so the two must agree on which size
// goes with which target.
constexpr u64 kRawSectorBytes = 2352;
constexpr u64 kUserSectorBytes = 2048;

// Empty means that no session has asked for a particular plan, and the check then passes. The
// function-local static is constructed on first use.
std::string &session_plan_fp() {
    static std::string fp;
    return fp;
}

// Only the path's extension is lowered, so ext must be given in lower case with its dot. The cast
// to unsigned char matters because tolower is undefined for negative char values.
bool lower_extension_is(const fs::path &path, const char *ext) {
    std::string e = path.extension().string();
    for (char &c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return e == ext;
}

// Looks at what the plan records and hashes nothing here: a resource needs its media record and a
// 64-character digest, the hex form of 32 bytes. It stops at the first resource lacking either,
// and first_bad is written only then.
bool resources_verified(const ModResolution &plan, std::string *first_bad = nullptr) {
    for (const ModResolution::Resource &r : plan.resources) {
        if (r.media == nullptr || r.sha256.size() != 64) {
            if (first_bad)
                *first_bad = r.package_id + "/" + r.feature_id +
                             ": netplay requires a verified size and SHA-256 for resource " + r.id;
            return false;
        }
    }
    return true;
}

// Hashes the stock bytes an overlay replaces. False with last_error set when they cannot be read.
bool hash_stock_range(RuntimeMods &s, const ModResolution::Overlay &overlay, u8 digest[32]) {
    // The target decides how offset is read: for disc_raw it counts bytes of whole raw sectors,
    // otherwise bytes of user data alone, as if the sectors' user areas were joined end to end.
    const bool raw_target = overlay.target == ModPatchTarget::disc_raw;
    const u64 sector = raw_target ? kRawSectorBytes : kUserSectorBytes;
    u64 offset = overlay.offset;
    u64 length = overlay.payload.size();
    PsxSha256Ctx ctx;
    psx_sha256_init(&ctx);
    if (lower_extension_is(s.disc_path, ".chd")) {
        PS1::ISOReader reader;
        if (!reader.Open(s.disc_path.string())) {
            s.last_error = "cannot open stock CHD range: " + s.disc_path.string();
            return false;
        }
        // Sized for the larger sector, so it serves both kinds of read.
        u8 buffer[kRawSectorBytes];
        while (length > 0) {
            const u64 lba = offset / sector;
            const u64 pos = offset % sector;
            // Checked for every piece, so a range that starts inside the image but runs past its
            // end fails as well. It also comes before lba is narrowed to 32 bits.
            if (lba >= reader.GetSectorCount()) {
                s.last_error = "overlay expected range exceeds stock CHD";
                return false;
            }
            const bool ok = raw_target ? reader.ReadRawSector(static_cast<u32>(lba), buffer)
                                       : reader.ReadSector(static_cast<u32>(lba), buffer);
            if (!ok) {
                s.last_error = "cannot decode stock CHD overlay range";
                return false;
            }
            // The first piece may start in mid-sector. A raw offset of 5000 gives sector 2 and pos
            // 296, so at most 2056 bytes are taken, and the next pass starts at pos 0 of sector 3.
            const u64 take = std::min(sector - pos, length);
            psx_sha256_update(&ctx, buffer + pos, take);
            offset += take;
            length -= take;
        }
    } else {
        const fs::path image = runtime::raw_image_path();
        // raw_image_path has already set last_error when it returns an empty path.
        if (image.empty()) return false;
        // Only a regular file, judged on the file opened (a FIFO is never waited on, a device
        // never read), measured at the open.
        std::ifstream in;
        u64 file_size = 0;
        if (!image_open_stream(image, in, &file_size)) {
            s.last_error = "cannot open stock image range: " + image.string();
            return false;
        }
        bool raw_image = false;
        // The layout matters only for user-data offsets, which must be mapped when the file stores
        // raw sectors. A raw target's offset is used as the file position unchanged.
        if (!raw_target && !PS1::ISOReader::FirstFileIsRaw(s.disc_path.string(), &raw_image)) {
            s.last_error = "cannot determine stock image sector geometry: " + s.disc_path.string();
            return false;
        }
        char buffer[kUserSectorBytes];
        while (length > 0) {
            u64 position = offset;
            u64 take = std::min<u64>(length, kUserSectorBytes);
            if (!raw_target && raw_image) {
                const u64 in_block = offset % kUserSectorBytes;
                // User data starts 24 bytes into each raw sector here. Offset 5000 is byte 904 of
                // block 2, so position is 2 * 2352 + 24 + 904 = 5632, and take is cut to at most
                // 1144 bytes so that the read does not run on into the bytes after the user data.
                position = (offset / kUserSectorBytes) * kRawSectorBytes + 24 + in_block;
                take = std::min(take, kUserSectorBytes - in_block);
            }
            // Testing position first keeps the subtraction from wrapping below zero, and comparing
            // with the remainder avoids a sum that could overflow.
            if (position > file_size || take > file_size - position) {
                s.last_error = "overlay expected range exceeds stock image";
                return false;
            }
            in.seekg(static_cast<std::streamoff>(position));
            if (!in.read(buffer, static_cast<std::streamsize>(take))) {
                s.last_error = "cannot read stock image overlay range";
                return false;
            }
            psx_sha256_update(&ctx, buffer, take);
            offset += take;
            length -= take;
        }
    }
    psx_sha256_final(&ctx, digest);
    return true;
}

// An overlay without an expected digest is not checked. The others are compared as text with
// lower-case hex, so an expected digest in upper case would not match. The first failure ends the
// pass.
bool verify_overlay_ranges(RuntimeMods &s, const ModResolution &plan) {
    for (const ModResolution::Overlay &overlay : plan.overlays) {
        if (overlay.expected_sha256.empty()) continue;
        u8 digest[32];
        if (!hash_stock_range(s, overlay, digest)) return false;
        if (lowercase_hex(digest, sizeof digest) != overlay.expected_sha256) {
            s.last_error = overlay.package_id + "/" + overlay.feature_id + ": stock overlay range checksum failed";
            return false;
        }
    }
    return true;
}

// Every disc write and overlay under each sector its bytes touch. A write's guard range decides
// (a write across a sector boundary is checked and applied piecewise by the disc layer).
void build_disc_indexes(RuntimeMods &s) {
    s.raw_write_index.clear();
    s.user_write_index.clear();
    s.raw_overlay_index.clear();
    s.user_overlay_index.clear();
    for (u64 i = 0; i < s.plan.writes.size(); ++i) {
        const ModResolution::Write &w = s.plan.writes[i];
        // Executable writes do not address disc sectors. An empty guard is skipped because the "-
        // 1" below needs at least one byte.
        if (w.target == ModPatchTarget::main_exe || w.expected.empty()) continue;
        const bool raw = w.target == ModPatchTarget::disc_raw;
        const u64 size = raw ? kRawSectorBytes : kUserSectorBytes;
        auto &index = raw ? s.raw_write_index : s.user_write_index;
        // The last sector is that of the final byte, not of the one after it. A raw write at 2350
        // with a 4-byte guard ends at 2353, so it is listed under sectors 0 and 1. Going through
        // the writes in order keeps each sector's list in plan order.
        const u64 last = (w.address + w.expected.size() - 1) / size;
        for (u64 lba = w.address / size; lba <= last; ++lba) index[static_cast<u32>(lba)].push_back(i);
    }
    for (u64 j = 0; j < s.plan.overlays.size(); ++j) {
        const ModResolution::Overlay &o = s.plan.overlays[j];
        if (o.payload.empty()) continue;
        const bool raw = o.target == ModPatchTarget::disc_raw;
        const u64 size = raw ? kRawSectorBytes : kUserSectorBytes;
        auto &index = raw ? s.raw_overlay_index : s.user_overlay_index;
        const u64 last = (o.offset + o.payload.size() - 1) / size;
        for (u64 lba = o.offset / size; lba <= last; ++lba) index[static_cast<u32>(lba)].push_back(j);
    }
}

// The installation steps leave their reason in last_error; this hands it to a caller that asked
// for it.
bool fail(RuntimeMods &s, std::string *error) {
    if (error) *error = s.last_error;
    return false;
}

}  // namespace

// Runs preparation, resolution and installation in that order, and a failure in one stops the
// rest. Without an initialised record there are no mods to apply, which counts as success.
bool mod_runtime_commit(const fs::path &disc_path, std::string *error, bool offline) {
    HostLaunchTimingScope scope(k_launch_stage_commit);
    RuntimeMods &s = state();
    s.own_view = false;
    if (!s.initialized) {
        scope.set_ok();
        return true;
    }
    // The identity is kept with the path it came from, so committing again with the same path
    // skips hashing the whole image. A failed hash leaves the identity empty and does not by
    // itself stop the commit. An empty path also gives an empty identity, and is not counted as a
    // hash.
    if (disc_path != s.disc_path) {
        HostLaunchTimingScope hash_scope(k_launch_stage_disc_hash);
        std::string identity;
        if (!disc_path.empty()) psx_mod_counter_add("startup.disc_hash", 1);
        const bool hashed = sha256_file(disc_path, identity);
        if (!hashed) identity.clear();
        hash_scope.set_ok(hashed);
        s.disc_path = disc_path;
        s.disc_sha256 = identity;
    }
    if (!mod_runtime_prepare_resources(disc_path, error)) return false;
    ModResolution plan;
    {
        HostLaunchTimingScope resolve_scope(k_launch_stage_resolve);
        plan = s.manager.resolve(s.game_id, s.exe_sha256, s.disc_sha256, false);
        resolve_scope.set_ok(plan.ok);
    }
    // A commit that is not offline is treated as netplay, which brings in the resource and session
    // checks and leaves state.toml unwritten.
    const bool ok = install_plan(std::move(plan), offline, !offline, error);
    scope.set_ok(ok);
    return ok;
}

// Succeeds without doing anything when the record is not initialised.
bool mod_runtime_prepare_resources(const fs::path &disc_path, std::string *error) {
    HostLaunchTimingScope scope(k_launch_stage_prepare_resources);
    RuntimeMods &s = state();
    bool ok = true;
    if (s.initialized) {
        ok = s.manager.prepare_resources(s.game_id, disc_path, mod_runtime_imports_root(), &s.last_error,
                                         s.strict_preparation);
        if (!ok && error) *error = s.last_error;
    }
    scope.set_ok(ok);
    return ok;
}

bool install_plan(ModResolution plan, bool offline, bool netplay, std::string *error) {
    RuntimeMods &s = state();
    // Recorded before any check, so a refused plan can still be seen here while s.plan keeps the
    // one in force. It is a copy because plan is moved from further down.
    s.offered_plan = plan;
    for (const ModResolution::ImplicitFeature &f : plan.implicit_features)
        std::printf("quillmere: mod feature %s/%s activated implicitly (required by %s/%s)\n",
                    echo_value(f.package_id).c_str(), echo_value(f.feature_id).c_str(),
                    echo_value(f.required_by_package_id).c_str(), echo_value(f.required_by_feature_id).c_str());
    if (!plan.ok) {
        // Joins the resolver's errors one to a line, so that all of them reach the caller rather
        // than the first alone.
        s.last_error.clear();
        for (size_t i = 0; i < plan.errors.size(); ++i) {
            if (i) s.last_error += '\n';
            s.last_error += plan.errors[i];
        }
        return fail(s, error);
    }
    if (netplay) {
        if (!resources_verified(plan, &s.last_error)) return fail(s, error);
        if (!mod_runtime_verify_session_plan_fp(&s.last_error)) return fail(s, error);
    }
    {
        HostLaunchTimingScope scope(k_launch_stage_overlay_verify);
        if (!verify_overlay_ranges(s, plan)) return fail(s, error);
        scope.set_ok();
    }
    // Built into a local: if this step fails, effective_disc_path still belongs to the plan in
    // force.
    fs::path derived;
    {
        HostLaunchTimingScope scope(k_launch_stage_derived_disc);
        if (!runtime::build_derived_disc(plan, derived)) return fail(s, error);
        scope.set_ok();
    }
    // A player without mods (nothing selected, no mods folder) has nothing to keep: saving
    // would create the folder beside the program, and refuse the launch where that is read-only.
    std::error_code root_ec;
    // When the folder's existence cannot be determined, root_ec is set and the save is still
    // attempted, so that a real problem gets reported.
    const bool nothing_to_save = s.manager.selections.empty() && !fs::exists(s.manager.root, root_ec) && !root_ec;
    // A selection that cannot be kept (a mods folder that cannot be written) is still the one
    // the player made: the run plays with it, and says that it is not kept.
    if (offline && !nothing_to_save) {
        HostLaunchTimingScope scope(k_launch_stage_save_state);
        std::string why;
        if (s.manager.save_state(&why)) scope.set_ok();
        else
            std::fprintf(stderr, "quillmere: the mod selection is not saved (%s); this run plays with it\n",
                         echo_path(why).c_str());
    }
    // From here on nothing returns failure. Hooks hold pointers to plugins inside the old plan,
    // and extents point at bytes its resources own, so both must go before s.plan is replaced.
    runtime::clear_function_entry_hooks();
    s.extents.clear();
    s.audio_tracks.clear();
    s.extent_base = 0;
    s.plan = std::move(plan);
    {
        HostLaunchTimingScope scope(k_launch_stage_build_disc_index);
        build_disc_indexes(s);
        scope.set_ok();
    }
    s.effective_disc_path = derived;
    s.main_writes_done = false;
    s.main_writes_rejected = false;
    // Must follow the reset of main_writes_done: the watch is armed only while that flag is false,
    // and without this call guest dispatch would not stop at the entry address to apply the new
    // plan's executable writes.
    runtime::refresh_entry_watch(s);
    s.last_error.clear();
    return true;
}

// Commits as offline, so the netplay checks are skipped and the selection is saved.
bool mod_runtime_prepare_for_launcher(const fs::path &disc_path, std::string *error) {
    return mod_runtime_commit(disc_path, error, true);
}

// Reports no cached preparation for any path.
bool mod_runtime_try_prepare_cached(const fs::path &) { return false; }

// An empty fingerprint lifts the requirement.
void mod_runtime_set_session_plan_fp(const std::string &fingerprint) { session_plan_fp() = fingerprint; }
const std::string &mod_runtime_session_plan_fp() { return session_plan_fp(); }

// Resolves afresh with an empty disc identity, so the result does not depend on this machine's
// disc hash, and the installed plan is left alone. An empty result means there is nothing fit to
// compare: not initialised, a plan with errors, or a resource without its media record or digest.
std::string mod_runtime_plan_fingerprint_portable() {
    RuntimeMods &s = state();
    if (!s.initialized) return {};
    const ModResolution plan = s.manager.resolve(s.game_id, s.exe_sha256, "", false);
    if (!plan.ok || !resources_verified(plan)) return {};
    return plan.fingerprint;
}

bool mod_runtime_verify_session_plan_fp(std::string *error) {
    const std::string &session = session_plan_fp();
    if (session.empty()) return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    // The comparison is with the portable fingerprint, not with that of the plan being installed,
    // which was resolved with the disc's hash.
    if (!here.empty() && here == session) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        // Sixteen characters are enough to tell the two apart in a message. This part is left out
        // when this machine has no fingerprint to show.
        if (!here.empty()) *error += " (host " + session.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

}  // namespace QuillmereV4
