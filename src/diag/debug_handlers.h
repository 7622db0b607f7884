// The handlers of the debug command table, by family.
#pragma once

extern "C" {

// Runtime diagnostics.
void handle_ping(int id, const char *line);

// CPU registers and guest RAM.
void handle_frame(int id, const char *line);
// The return type and parameters must stay those of DebugCommandHandler, because a table row holds
// a pointer of that type. Having no return value, a handler reports its outcome through the reply
// writers, and passes id on when it calls send_ok or send_error.
void handle_frame_fingerprint(int id, const char *line);
void handle_record_frame(int id, const char *line);
void handle_record_frame_dump(int id, const char *line);
void handle_record_reads_dump(int id, const char *line);
void handle_get_registers(int id, const char *line);
void handle_read_ram(int id, const char *line);
// When debug_refuse_int_past returns true it has already sent the error, so a handler that uses it
// must return at once. Checking before the first change keeps a refused request from being half
// applied.
void handle_write_ram(int id, const char *line);

// Quit, dispatch misses and the function rings.
void handle_quit(int id, const char *line);
void handle_dispatch_stats(int id, const char *line);
void handle_segment_misses(int id, const char *line);
void handle_dispatch_check(int id, const char *line);
void handle_dispatch_tail(int id, const char *line);
void handle_card_mgr_trace(int id, const char *line);
void handle_card_mgr_clear(int id, const char *line);
void handle_fn_filter(int id, const char *line);
void handle_fn_disable(int id, const char *line);
void handle_fn_clear(int id, const char *line);
void handle_fn_stats(int id, const char *line);
void handle_fn_entry_dump(int id, const char *line);
void handle_fn_entry_tail(int id, const char *line);
void handle_fn_exit_dump(int id, const char *line);
}
