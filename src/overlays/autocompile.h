// The autocompile child: the outside shard builder, run as a child process on request. Its
// output is read on a watcher thread; each shard it announces is loaded off the emulation
// thread and registered on it, one per frame. Failures back off and, after three in a row,
// are explained once in words.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "util/types.h"

extern "C" {
// The code provider record: the one way the rest of the runtime asks for native code.
struct CodeProvider {
    const char *name;
    int (*configured)(void);
    int (*request)(void);
    int (*busy)(void);
    void (*poll)(void);
};
const CodeProvider *code_provider_active(void);
int code_provider_init(const char *preference, int gcc_usable);

void autocompile_configure(const char *command, const char *cwd);
void autocompile_set_cache_paths(const char *cache_root, const char *capture_store);
int autocompile_configured(void);
int autocompile_busy(void);
int autocompile_request(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
// One JSON object; returns the length written (at most size - 1).
int autocompile_status_json(char *buf, size_t size);
const char *autocompile_degraded_reason(void);
// Milliseconds until the next request may start (0 when it may start now).
u64 autocompile_retry_ms(void);
}

// The command split into an argv: blanks separate tokens, and a double-quoted run belongs to its
// token whole, blanks and all, with \" and \\ inside it read as a double quote and a backslash.
std::vector<std::string> autocompile_split_command(const std::string &command);
// Parses a summary line; true with the three counts when it follows the grammar.
bool autocompile_parse_summary(const char *line, u32 *ok, u32 *failed, u32 *skipped);
