// Where a child of ours stands, asked without reaping it, and the descriptor that tells when it
// ends: shared by the spawner's own wait and by readers of a running child's output, so both
// give one answer for a child the system already reaped or the terminal stopped.
#pragma once

// How often a waiter looks at a child. A stop raises no event on the process descriptor (it
// reports only the exit): one that has the descriptor still looks this often for a stop.
constexpr int kChildStopCheckMs = 100;
// Without a process descriptor, a waiter running beside the program looks this often for the
// child's end.
constexpr int kChildEndCheckMs = 20;

enum class ChildState {
    running,
    exited,   // a zombie, waiting to be reaped: its pid and group id stay ours
    gone,     // reaped already by the system (SIGCHLD ignored): its status is lost
    stopped,  // stopped by the terminal (SIGTTIN, SIGTTOU); nothing will ever continue it
};

// stop_signal (may be null) receives the terminal signal of a stopped child.
ChildState platform_child_state(int pid, int *stop_signal);

// A descriptor that becomes readable when the child exits, or -1 where the kernel has none (or
// the child is already gone: ESRCH).
int platform_child_pidfd(int pid);
