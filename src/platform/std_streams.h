// Standard output and error as the program's log. Whoever reads them (a terminal, a file, a
// launcher's pipe, nobody) must never stop the game or end it: a reader that goes away, one that
// stops reading, a full disk or a stream closed before the start are all met here.
//
// Descriptors 1 and 2 become pipes that a thread of ours drains at once into a bounded ring per
// destination (one ring when both name the same file, so their lines keep the order they were
// written in); a writer thread per ring writes it to the real destination and is the only one
// that ever waits for it. Every writer in the process (stdio, SDL, the GL driver, children that
// inherit the descriptors) is covered, and a write into the pipe returns at once. Lines are kept
// whole: when the destination does not keep up and the ring is full, whole lines are dropped and
// counted, and once the ring has drained to half a line says how many were dropped, in the place
// where they were. A write that fails (a pipe whose reader went away, a full disk, a descriptor
// that no longer takes writes) cuts that stream for the rest of the run; the game goes on.
#pragma once
#include "util/types.h"

extern "C" {

// What became of a standard stream during the run.
struct PlatformStdStreamState {
    int cut_error;      // errno of the write that cut the stream for the rest of the run; 0 while it goes on
    u64 dropped_lines;  // lines dropped because the stream's reader did not keep up
    // The other stream (1 or 2) when both go to one destination (`2>&1`, or one file named
    // twice), 0 when this one has its own: such streams share one ring, so a cut is both's and
    // the dropped lines are the lines of both, in one count.
    int shared_with;
};

// Call as the first thing in main, before any output and before any file is opened:
// - SIGPIPE is ignored: a reader that goes away fails the writes instead of killing the process;
// - descriptors 0, 1 and 2 that are closed are opened on /dev/null (or, without it, on a pipe
//   with no other end), so no file the program opens later takes one of them;
// - descriptors 1 and 2 go through the rings described above. stdout stays line-buffered when
//   its destination is a terminal, as stdio would have made it. The threads block every signal
//   that is not a fault, so the console signals still reach only the thread that waits for
//   them. At exit (and quick_exit) what the rings hold is written out while it keeps moving.
// Returns 1 when the streams go through the rings, 0 when they stay direct (no pipe or thread
// could be had, or both were closed at the start). Later calls do nothing and answer the same.
int platform_std_streams_start(void);

// Waits until what was written to descriptors 1 and 2 so far has reached its destination, for
// as long as bytes keep moving to it: it gives up once nothing moved for a second or ms
// milliseconds have passed. Async-signal-safe (a fatal-signal handler calls it before the process
// ends); called on one of the streams' own threads it returns at once. 1 when all of it arrived
// (or was cut), 0 when it gave up.
int platform_std_streams_drain(u64 ms);

// The state of stream fd (1 or 2); all zero when the streams were not started or fd is another
// number. Async-signal-safe.
void platform_std_stream_state(int fd, PlatformStdStreamState *out);
}
