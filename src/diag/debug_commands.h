// The debug command table and what every handler shares: the readers that take the command
// name, the request id and values out of a request line (by looking for the quoted key, not
// by parsing JSON), and the writers that append reply lines to the running command's reply.
#pragma once
#include <cstddef>

#include "util/number_reader.h"
#include "util/types.h"

extern "C" {

typedef void (*DebugCommandHandler)(int id, const char *line);
// What a command answers when memory runs out while it builds its reply.
enum DebugOomAnswer : u8 {
    DEBUG_OOM_NONE = 0,     // nothing
    DEBUG_OOM_ERROR,        // the error "oom"
    DEBUG_OOM_ERROR_LINE,   // the error "oom", then an empty line
    DEBUG_OOM_ALLOC_FAILED, // the error "alloc failed"
    DEBUG_OOM_ALLOC_ERR,    // "alloc" under the key "err"
    DEBUG_OOM_ERROR_CAPS,   // the error "OOM", in capitals
};
struct DebugCommand {
    const char *name;
    DebugCommandHandler handler;
    DebugOomAnswer oom = DEBUG_OOM_NONE;
};
enum : int { DEBUG_COMMAND_COUNT = 356 };
// The table: DEBUG_COMMAND_COUNT rows, then a row with a null name.
extern const DebugCommand s_commands[DEBUG_COMMAND_COUNT + 1];
// The first row named exactly name; -1 when none.
int debug_command_find(const char *name);

// The value of "key": a quoted value read as a JSON string (escapes undone), a bare one up to a
// blank, a comma, a closing brace or the end; cut at size - 1. A bare value of decimal digits
// is rewritten as "0x%llX"; a quoted value that is no valid JSON string reads as empty text.
// Returns buf, or null (buf untouched) when the key is absent.
char *json_get_str(const char *line, const char *key, char *buf, unsigned size);
// The same, with *fit set to 0 when the value was longer than size - 1 characters (buf then
// holds its start), 1 otherwise. A reader of a number refuses a value that did not fit: its
// start is another number.
char *json_get_str_fit(const char *line, const char *key, char *buf, unsigned size, int *fit);
// The integer idiom: "-" or a digit (after one opening quote) starts a base-0 number; anything
// else, or an absent key, gives def. The number is a 32-bit long, as clients of the protocol
// send it: one beyond that range reads as the range's nearest end.
long json_get_int(const char *line, const char *key, long def);
// 1 when json_get_int would hold key's number at its range's end: a number past the 32-bit
// range, which a key that applies its value must refuse (INT_MAX is not the number asked, and
// to many keys it means "all" or "forever"). Keys that only bound or filter a listing may keep
// the end, which lists what the number asked would.
int json_int_past(const char *line, const char *key);
// A number read into a 32-bit word as a 32-bit strtoul reads it (base as strtoul's: 16, 10, or
// 0 for the automatic prefix): a magnitude past 32 bits reads as 0xFFFFFFFF (and sets *past
// when given), and a "-" negates the magnitude modulo 2^32. Blanks before it are passed over,
// text after it ignored, and text without a number reads as 0.
u32 debug_read_word(const char *text, int base, bool *past = nullptr);
// A decimal floating-point number read as strtof reads it: blanks passed over, the number from
// the front, 0 without one. What strtof would read as an infinity or a NaN (a number past a
// float's range, or the words inf, infinity and nan after an optional sign) is refused: 0 with
// *out untouched. 1 with *out set otherwise.
int debug_read_real(const char *text, float *out);
// What a word reading found under a key: the reading's answer is non-zero whenever the key is
// there, DEBUG_WORD_PAST for a magnitude past 32 bits (held at 0xFFFFFFFF, which is not the
// number asked: a key that applies its value refuses it).
enum : int { DEBUG_WORD_ABSENT = 0, DEBUG_WORD_OK = 1, DEBUG_WORD_PAST = 2 };
// Hex reading of an address key: DEBUG_WORD_OK with *out set, DEBUG_WORD_ABSENT when the key is
// absent. The number is an unsigned 32-bit word: a magnitude past 32 bits, or a value longer
// than 31 characters, reads as 0xFFFFFFFF (DEBUG_WORD_PAST), and a negative text is negated
// modulo 2^32 ("-4" reads 0xFFFFFFFC).
int json_get_hex(const char *line, const char *key, u32 *out);
// The same with the value cut at size - 1 characters instead of 31 (size at most 64).
int json_get_hex_sized(const char *line, const char *key, u32 *out, unsigned size);
// Automatic-base reading in 64 bits, for keys that bound the 64-bit sequence and cycle
// counters: 1 with *out set, 0 when the key is absent. A value longer than 31 characters reads
// as the largest number, as one past 64 bits does.
int json_get_auto(const char *line, const char *key, u64 *out);
// Automatic-base reading of a 32-bit word (an address, an offset, a table number), in the
// 32-bit range as the hex reading, with its answers.
int json_get_auto32(const char *line, const char *key, u32 *out);
// The command name (63 characters at most) and the request id of a line.
void debug_request_name(const char *line, char name[64]);
int debug_request_id(const char *line);

// Appends formatted text and a newline to the reply of the running command (nothing outside a
// command). A line that would take the reply past 64 MiB is dropped.
void debug_server_send_fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
void debug_server_send_line(const char *text);
void debug_server_send_raw(const char *text, size_t n);
// Room for a line of n characters (and its newline) at the end of the reply, for a handler to
// fill in place; null outside a command or past the limit (the line is then dropped).
char *debug_reply_space(size_t n);
void send_ok(int id);
void send_error(int id, const char *message);
// A JSON string's contents: a double quote, a backslash and control characters escaped.
// Writes at most size - 1 characters; returns buf.
char *debug_json_escape(const char *text, char *buf, size_t size);

// Runs one request line (called on the emulation thread by the poll).
void debug_run_line(const char *line);
}

#include <string>

// What a request holds under a key.
enum class DebugText { absent, ok, invalid };
// The value of "key" as json_get_str reads it, whole, into out: absent, ok, or invalid (a
// quoted value that is no valid JSON string, *why saying what is wrong; out empty).
DebugText debug_request_text(const char *line, const char *key, std::string &out, const char **why = nullptr);
// A file or folder named by a request under key, for a command that holds such a name to
// limit bytes: ok with path set, absent, or invalid with error set ("<key> is not a valid JSON
// string: ..." or "<key> is N bytes long, over this command's limit of M bytes"), never a
// name cut or read otherwise than the client wrote it.
DebugText debug_request_path(const char *line, const char *key, size_t limit, std::string &path, std::string &error);
// text as the contents of a JSON string in a reply (json_escape_next), uncut.
std::string debug_json_text(const std::string &text);

// For a key that applies its integer: when key holds one past the 32-bit range
// (json_int_past), answers the error message (the key's own), or "<key> lies outside the 32-bit
// range" for a key that has none, and returns true; the handler then changes nothing.
bool debug_refuse_int_past(int id, const char *line, const char *key, const char *message = nullptr);
// The error of a word key past 32 bits that has no message of its own.
void debug_send_past_error(int id, const char *key);

// The reply of the running command: begun empty before a handler runs, ended after it; the
// transport reads the text once the command is over.
extern "C" {
void debug_reply_begin(void);
void debug_reply_end(void);
int debug_reply_in_command(void);
}
const std::string &debug_reply_text(void);
// Moves the reply text into out (the reply is left empty).
void debug_reply_take(std::string &out);
