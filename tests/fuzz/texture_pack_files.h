// Texture pack folders made from fuzzer bytes: file names taken line by line from a text,
// kept inside the pack (no absolute paths, no "..", at most one sub-folder), the first file
// holding the given image bytes and the others empty.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"

namespace qmfuzz {

// Writes the files under folder; returns the names written, in order (at most max_files).
std::vector<std::string> write_named_files(const std::filesystem::path &folder, const std::string &names,
                                           const Bytes &first_file, size_t max_files = 16);

// Calls ask until it stops answering 0 ("not ready yet") or about two seconds pass.
template <class Ask>
int settle(Ask &&ask);

}  // namespace qmfuzz

#include <chrono>
#include <thread>

template <class Ask>
int qmfuzz::settle(Ask &&ask) {
    int answer = ask();
    for (int i = 0; answer == 0 && i < 2000; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        answer = ask();
    }
    return answer;
}
