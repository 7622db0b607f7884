// Seeds of the debug request target: one request line for every command of the command table,
// and a few with values. Its dictionary holds every command name and every key a handler
// reads (taken from the handlers' sources).
#include <regex>
#include <set>

#include "diag/debug_commands.h"
#include "seed_common.h"

namespace fs = std::filesystem;

namespace qmseed {

void debug_seeds(const Context &c) {
    Corpus lines(c, "debug_request");
    std::vector<std::string> words;
    for (int i = 0; i < DEBUG_COMMAND_COUNT && s_commands[i].name; ++i) {
        const std::string name = s_commands[i].name;
        if (name == "quit") continue;
        lines.add("{\"id\":" + std::to_string(i + 1) + ",\"cmd\":\"" + name + "\"}");
        words.push_back("\"" + name + "\"");
    }
    lines.add(std::string("{\"id\":7,\"cmd\":\"read_ram\",\"addr\":\"0x80010000\",\"len\":64}"));
    lines.add(std::string("{\"id\":8,\"cmd\":\"write_ram\",\"addr\":\"80010000\",\"hex\":\"00112233\"}"));
    lines.add(std::string("{\"id\":9,\"cmd\":\"watch\",\"addr\":\"0x1F801070\",\"len\":4,\"kind\":\"w\"}"));
    lines.add(std::string("{\"id\":10,\"cmd\":\"wtrace_range\",\"lo\":\"0x80010000\",\"hi\":\"0x80020000\"}"));
    lines.add(std::string("{\"id\":11,\"cmd\":\"set_input\",\"buttons\":\"0xFFFE\",\"frames\":3}"));
    lines.add(std::string("{\"id\":12,\"cmd\":\"dump_ram\",\"path\":\"ram.bin\",\"addr\":0,\"len\":4096}"));
    static const std::regex key("json_get_(?:str|int|hex|auto)\\(line, \"([A-Za-z0-9_]+)\"");
    std::set<std::string> keys;
    for (const auto &entry : fs::directory_iterator(c.source / "src" / "diag")) {
        if (entry.path().extension() != ".cpp") continue;
        const std::string text = read_text(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), key); it != std::sregex_iterator(); ++it)
            keys.insert("\"" + (*it)[1].str() + "\":");
    }
    words.insert(words.end(), keys.begin(), keys.end());
    write_dict(c, "debug_request", words);
}

}  // namespace qmseed
