// A settings or state file that a newer release wrote (its format above the ones this build
// reads) is read as no file and never saved over, so going back to that release finds it whole.
// Every such file is named in the same words: "<path> was written by a newer release (format N;
// this release reads R); it is kept as it is and not changed this run", where R is the one
// format this build reads ("1") or their range ("1-2").
#pragma once
#include <string>
#include <string_view>

// The line on stderr, after "quillmere: ", the path shown as a log line echoes it. Nothing is
// allocated: a reader that arms without memory to spare can say it.
void config_say_newer_format_kept(std::string_view path, long long format, int reads_lo, int reads_hi);
// The same words as text, for a caller that says them later (the path as it stands).
std::string config_newer_format_note(std::string_view path, long long format, int reads_lo, int reads_hi);
