// Handlers of the device, BIOS, trace and runtime families of the debug command table (one
// file per family: debug_cmd_devices, debug_cmd_sio_spu, debug_cmd_bios, debug_cmd_dirty,
// debug_cmd_runtime).
#pragma once

extern "C" {
// A declaration here does not make a command reachable: s_commands also needs a row pairing a name
// with the function, and DEBUG_COMMAND_COUNT must grow with it. A count raised without its row
// leaves a second zeroed row at the end, whose null name looks like the terminator.
void handle_irq_state(int id, const char *line);
void handle_vblank_rate(int id, const char *line);
void handle_cycles_to_next_event(int id, const char *line);
void handle_timers_state(int id, const char *line);
void handle_cdrom_state(int id, const char *line);
void handle_cdrom_sector_dump(int id, const char *line);
void handle_cdrom_sector_history(int id, const char *line);
void handle_cdrom_sector_history_clear(int id, const char *line);
void handle_cdrom_command_history(int id, const char *line);
void handle_cdrom_command_history_clear(int id, const char *line);
void handle_cdrom_trace_dump(int id, const char *line);
void handle_cdrom_trace_clear(int id, const char *line);
void handle_dma_state(int id, const char *line);
void handle_dma_trace_dump(int id, const char *line);
void handle_dma_trace_clear(int id, const char *line);
void handle_dma_cdrom_history(int id, const char *line);
void handle_sio_state(int id, const char *line);
void handle_mc_status(int id, const char *line);
void handle_spu_status(int id, const char *line);
void handle_spu_voices(int id, const char *line);
// The reader chosen for a key fixes what its digits mean: the quoted text "010" is 16 through
// json_get_hex but 8 through json_get_auto32, where the leading zero selects octal. Swapping one
// for the other changes the meaning of requests that clients already send.
void handle_spu_ram(int id, const char *line);
void handle_spu_events(int id, const char *line);
void handle_spu_events_reset(int id, const char *line);
void handle_audio_stats(int id, const char *line);
void handle_audio_wav(int id, const char *line);
void handle_audio_events(int id, const char *line);
void handle_card_buffer_dump(int id, const char *line);
void handle_sio_arm_audit(int id, const char *line);
void handle_sio_burst_stats(int id, const char *line);
void handle_pace_state(int id, const char *line);
void handle_chain_trace(int id, const char *line);
void handle_sio_trace(int id, const char *line);
// A bound on a 64-bit sequence or cycle counter needs json_get_auto. Given 4294967296, that reader
// returns the number itself, while json_get_auto32 holds it at 4294967295 and answers
// DEBUG_WORD_PAST.
void handle_sio_trace_window(int id, const char *line);
void handle_sio_pc_trace(int id, const char *line);
void handle_sio_pc_window(int id, const char *line);
void handle_sio_ctrl_reg_trace(int id, const char *line);
// A row pairs one name with one function, so several rows can point to the same handler. A handler
// shared that way can tell which command was asked by calling debug_request_name on line, with a
// buffer of 64 characters.
void handle_bare_ok(int id, const char *line);
void handle_restore_trace(int id, const char *line);
void handle_restore_trace_window(int id, const char *line);
void handle_thread_trace(int id, const char *line);
void handle_thread_ctx_ring(int id, const char *line);
void handle_sreg_trace_dump(int id, const char *line);
void handle_sreg_trace_find(int id, const char *line);
void handle_sreg_trace_stats(int id, const char *line);
void handle_unknown_dispatch_log(int id, const char *line);
void handle_bioscall_dump(int id, const char *line);
// Free text placed in a reply has to be escaped first, or a quote inside it would end the JSON
// string early. Escaping lengthens text: a"b grows from three characters to four, so
// debug_json_escape needs a size of at least 5 to keep it whole, while debug_json_text does not
// cut.
void handle_guest_tty_dump(int id, const char *line);
void handle_bios_info(int id, const char *line);
void handle_hle_dump(int id, const char *line);
void handle_card_trace_dump(int id, const char *line);
void handle_card_txn_dump(int id, const char *line);
void handle_card_read_summary(int id, const char *line);
void handle_card_read_summary_reset(int id, const char *line);
void handle_card_data_writes(int id, const char *line);
void handle_card_data_writes_reset(int id, const char *line);
void handle_sio_irq_dump(int id, const char *line);
void handle_sio_irq_window(int id, const char *line);
void handle_evcb_snapshot(int id, const char *line);
void handle_evcb_walk_dump(int id, const char *line);
void handle_evcb_walk_stats(int id, const char *line);
void handle_imask_trace(int id, const char *line);
void handle_card_handoff(int id, const char *line);
}
