// The GPU register snapshot: registers and in-flight command state in one fixed 288-byte
// little-endian record, for save states, the state digest, co-simulation and the render
// passes' checkpoint. VRAM is not part of it.
#pragma once
#include "util/types.h"

extern "C" {

enum : u32 { GPU_SNAPSHOT_BYTES = 288u, GPU_PASS_REGS_CAPACITY = 512u };

// The writer's cursor: with a null pos only size grows (the sizing pass).
struct GpuSnapWriter {
    u8 *pos;
    u8 *end;
    u32 size;
};
struct GpuSnapReader {
    const u8 *pos;
    const u8 *end;
};

u32 gpu_snapshot_bytes(void);
// Writes the 288 bytes; 1 on success, 1 without writing for a null buffer.
int gpu_snapshot_write(u8 *out);
// Restores a block of exactly 288 bytes whose every field is consistent; 0 (GPU unchanged)
// otherwise.
int gpu_snapshot_read(const u8 *in, u32 size);
// Pure check: 1 when gpu_snapshot_read would accept the block.
int gpu_snapshot_validate(const u8 *in, u32 size);
// The shared writer and reader. A writer short of room writes the fields that fit whole and
// answers 0. The reader checks the whole record before it applies anything; 0 leaves the GPU
// as it was.
int gpu_snap_emit(GpuSnapWriter *cursor);
int gpu_snap_parse(GpuSnapReader *cursor);

u32 gpu_cosim_snapshot_bytes(void);
int gpu_cosim_snapshot_write(u8 *out);
// " name value" for every register (hexadecimal), ending in a newline; truncated at size.
void gpu_cosim_dump(char *buf, u32 size);

// The render passes' checkpoint: one, restored at most once.
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
// FNV-1a 64 over the snapshot, then the GPUSTAT poll count.
u64 gpu_pass_state_hash(void);
}
