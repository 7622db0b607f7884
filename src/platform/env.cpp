#include "platform/env.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/platform_test_seams.h"

namespace {

struct Overrides {
    std::mutex lock;
    // Every value ever set, kept for the run: a reader may hold a value on another thread while
    // the same name is set again (the display menu re-exports its values), so no value given
    // out is ever freed. Values are few and short, and one set again reuses its string.
    std::set<std::string> pool;
    // Looked up by the caller's characters (std::less<>): a read allocates nothing, so it
    // cannot fail for want of memory.
    std::map<std::string, const std::string *, std::less<>> values;
};

Overrides &overrides() {
    static Overrides o;
    return o;
}

}  // namespace

extern "C" const char *platform_env_get(const char *name) {
    if (!name) return nullptr;
    {
        Overrides &o = overrides();
        std::lock_guard<std::mutex> g(o.lock);
        auto it = o.values.find(name);
        if (it != o.values.end()) return it->second->c_str();
    }
    return std::getenv(name);
}

extern "C" void platform_env_set(const char *name, const char *value, int allow_process_env) {
    if (!name || !value) return;
    Overrides &o = overrides();
    {
        std::lock_guard<std::mutex> g(o.lock);
        o.values[name] = &*o.pool.emplace(value).first;
    }
    if (allow_process_env) setenv(name, value, 1);
}

extern "C" void platform_env_unset(const char *name) {
    if (!name) return;
    Overrides &o = overrides();
    std::lock_guard<std::mutex> g(o.lock);
    o.values.erase(name);
}

extern "C" int platform_env_flag_is_1(const char *name) {
    const char *v = platform_env_get(name);
    return v && v[0] == '1';
}

extern "C" int platform_env_flag_not_0(const char *name) {
    const char *v = platform_env_get(name);
    return (v && v[0] == '0') ? 0 : 1;
}

extern "C" int platform_env_flag_on(const char *name) {
    const char *v = platform_env_get(name);
    return v && v[0] != '\0' && v[0] != '0';
}

extern char **environ;

std::vector<std::string> platform_env_snapshot() {
    std::map<std::string, std::string> all;
    for (char **e = environ; e && *e; ++e) {
        const char *eq = std::strchr(*e, '=');
        if (eq) all[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
    }
    {
        Overrides &o = overrides();
        std::lock_guard<std::mutex> g(o.lock);
        for (const auto &[k, v] : o.values) all[k] = *v;
    }
    std::vector<std::string> out;
    out.reserve(all.size());
    for (const auto &[k, v] : all) out.push_back(k + "=" + v);
    return out;
}
