// Files written to a path that comes from outside (a debug request, a setting, the working
// folder) and read after the run: dumps, traces, crash texts.
//
// A regular file there, or nothing, is published by rename (file_publish.h): the new bytes are
// complete before they take the name, so a full disk or a failed write leaves an earlier file as
// it was instead of cutting it. A link stays a link: the file at the end of its chain is the one
// replaced, or made (platform_output_target). Whatever else is there is taken for what it is: a device (a dump
// sent to /dev/null or /dev/stdout) or a FIFO someone reads is written through, with no file put
// in its place; a FIFO nobody reads and a folder are refused at once, so nothing waits for a
// reader that may never come. Every write, the sync and the close are checked.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>

// Why the bytes did not reach the path. `what` follows the path in a message ("'<path>' is a
// FIFO with no reader"): "is a directory", "is a FIFO with no reader", "is a socket", "cannot be
// created: <system text>" (a missing folder, no permission), or "was not written whole: <system
// text>" (a full disk, an I/O error, a reader that stopped reading).
struct PlatformWriteFailure {
    bool opened = false;  // the file (or its temporary) was open: a write, the sync, the close or the rename failed
    int error = 0;        // the failed call's errno, 0 for a refusal by kind
    std::string what;
};

// Writes bytes whole to path as above. False with *failure set when they did not all arrive; an
// earlier regular file at path is then as it was.
bool platform_write_output(const std::filesystem::path &path, std::string_view bytes,
                           PlatformWriteFailure *failure = nullptr);

// "'<path>' <what>": the failure as one line of a message.
std::string platform_write_failure_text(const std::filesystem::path &path, const PlatformWriteFailure &failure);
