// What the debug-row tests share: the error reply of the common form.
#pragma once
#include <string>

namespace dbgtest {

inline std::string err(int id, const std::string &text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

}  // namespace dbgtest
