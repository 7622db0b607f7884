#include "config/port_ini.h"

#include <fstream>
#include <new>
#include <system_error>

#include "util/number_reader.h"
#include "platform/env.h"

namespace fs = std::filesystem;

KestrixPortConfig kestrix_port;

void KestrixPortConfig::load(const fs::path &file) {
    path = file;
    values.clear();
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) return;
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        if (line[0] == '#') continue;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        values[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string KestrixPortConfig::get(const std::string &key, const std::string &fallback) const {
    const auto it = values.find(key);
    return it != values.end() ? it->second : fallback;
}

int KestrixPortConfig::number(const std::string &key, int fallback) const {
    const auto it = values.find(key);
    if (it == values.end() || it->second.empty()) return fallback;
    // The whole text a decimal number (blanks before it allowed, as C reads them); a number
    // outside the range is refused however large, never wrapped into it.
    return num_or<int>(it->second, NumRule{.skip_space = true}, fallback, -1, 32767);
}

void KestrixPortConfig::assign(std::initializer_list<std::pair<const char *, std::string>> keys) {
    std::map<std::string, std::string> next = values;
    for (const auto &[key, value] : keys) next[key] = value;
    values.swap(next);
}

bool KestrixPortConfig::save() const {
    if (path.empty()) return false;
    // Running out of memory fails the save like any other error. Every allocation comes before
    // the previous file is touched, so it stays; the temporary file goes again (the stream
    // allocates its buffer only once the file is open).
    fs::path tmp;
    try {
        fs::path made = path;
        made += ".tmp";
        tmp = std::move(made);
        return write_file(tmp);
    } catch (const std::bad_alloc &) {
        std::error_code ec;
        if (!tmp.empty()) fs::remove(tmp, ec);
        return false;
    }
}

bool KestrixPortConfig::write_file(const fs::path &tmp) const {
    fs::path bak = path;
    bak += ".bak";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) return false;
        out << "# Brackenfold native port settings\n";
        for (const auto &[k, v] : values) out << k << '=' << v << '\n';
        out.flush();
        const bool written = out.good();
        out.close();
        if (!written || out.fail()) {
            std::error_code ec;
            fs::remove(tmp, ec);
            return false;
        }
    }
    std::error_code ec;
    fs::remove(bak, ec);
    const fs::file_status st = fs::status(path, ec);
    if (fs::status_known(st) && st.type() != fs::file_type::not_found) {
        fs::rename(path, bak, ec);
        if (ec) {
            fs::remove(tmp, ec);
            return false;
        }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::rename(bak, path, ignored);
        fs::remove(tmp, ignored);
        return false;
    }
    return true;
}

namespace {

struct Export {
    const char *key;
    const char *variable;
    bool display;  // still exported when the original presentation is under test
};

const Export k_exports[] = {
    {"fill", "PS1_KESTRIX_FILL_SCREEN", true},
    {"aspect", "PS1_KESTRIX_OUTPUT_ASPECT", true},
    {"width", "PS1_KESTRIX_WINDOW_WIDTH", true},
    {"height", "PS1_KESTRIX_WINDOW_HEIGHT", true},
    {"refresh", "PS1_KESTRIX_REFRESH_HZ", true},
    {"resolution", "PSX_INTERNAL_RESOLUTION", false},
    {"aa", "PSX_AA_MODE", false},
    {"filter", "PSX_TEXTURE_FILTER", false},
    {"geometry", "PSX_GEOMETRY_CORRECTION", false},
    {"perspective", "PSX_PERSPECTIVE_TEXTURING", false},
    {"cpu", "PSX_PGXP_CPU_MODE", false},
    {"color", "PSX_PGXP_COLOR", false},
    {"lod", "PSX_TEXTURE_LOD", false},
    {"aniso", "PSX_ANISO", false},
    {"fmv", "PSX_FMV_CHROMA", false},
    {"vsync", "PSX_VSYNC", false},
    {"bloom", "PSX_BLOOM", false},
};

bool testing_original() { return platform_env_flag_is_1("PS1_KESTRIX_TEST_ORIGINAL"); }

// glibc's setenv is not safe against a concurrent getenv: the start-up exports into the
// process environment too (children and libraries see it), while the display menu, which
// runs once other threads exist, writes the runtime's own overrides only.
void export_all(int process_env) {
    const auto export_variable = [process_env](const char *name, const std::string &value) {
        platform_env_set(name, value.c_str(), process_env);
    };
    for (const Export &e : k_exports) {
        if (testing_original() && !e.display) continue;
        const std::string value = kestrix_port.get(e.key, "");
        if (!value.empty()) export_variable(e.variable, value);
    }
    if (!testing_original()) {
        const std::string style = kestrix_port.get("style", "");
        if (style == "vibrant" || style == "neutral") {
            const fs::path preset = kestrix_port.path.parent_path() / "kestrix-postfx" / (style + ".pfx");
            export_variable("PSX_POST_SHADER", preset.string());
        }
    }
    if (!platform_env_get("PS1_KESTRIX_FILL_SCREEN")) export_variable("PS1_KESTRIX_FILL_SCREEN", "1");
}

}  // namespace

extern "C" void kestrix_port_environment(void) { export_all(1); }

extern "C" void kestrix_port_environment_in_process(void) { export_all(0); }
