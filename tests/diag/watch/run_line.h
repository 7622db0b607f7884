// Runs debug request lines in process, as the server's poll would.
#pragma once
#include <string>

#include "diag/debug_commands.h"
#include "json_reader.h"

namespace dbgtest {

inline std::string run(const std::string &line) {
    debug_reply_begin();
    debug_run_line(line.c_str());
    debug_reply_end();
    return debug_reply_text();
}

// The reply parsed; an unparsable reply gives a null value (and the caller's check fails).
inline qmtest::Json run_json(const std::string &line) {
    qmtest::Json j;
    std::string error;
    if (!qmtest::json_parse(run(line), &j, &error)) return qmtest::Json{};
    return j;
}

}  // namespace dbgtest
