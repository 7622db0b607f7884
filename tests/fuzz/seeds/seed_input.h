// A fuzz input laid out as a target's FuzzedDataProvider reads it: strings and byte runs from
// the front (a string ends at a backslash followed by anything but a backslash; a backslash in
// it is doubled), integers from the back (most significant byte last), the remaining bytes in
// between.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qmseed {

using Bytes = std::vector<std::uint8_t>;

class ProviderInput {
public:
    // ConsumeRandomLengthString: the text, then its terminator.
    ProviderInput &string(const std::string &text) {
        for (char c : text) {
            front_.push_back(static_cast<std::uint8_t>(c));
            if (c == '\\') front_.push_back('\\');
        }
        front_.push_back('\\');
        front_.push_back('\n');
        return *this;
    }
    // ConsumeBytes / ConsumeRemainingBytes.
    ProviderInput &bytes(const Bytes &b) {
        front_.insert(front_.end(), b.begin(), b.end());
        return *this;
    }
    ProviderInput &text(const std::string &t) { return bytes(Bytes(t.begin(), t.end())); }
    // ConsumeIntegralInRange(min, max) giving value (min 0): as many bytes as the range needs.
    ProviderInput &integral(std::uint64_t value, std::uint64_t range) {
        int n = 0;
        while (n < 8 && (range >> (8 * n)) != 0) ++n;
        for (int i = n - 1; i >= 0; --i) back_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        return *this;
    }
    ProviderInput &boolean(bool value) { return integral(value ? 1 : 0, 255); }
    Bytes finish() const {
        Bytes out = front_;
        out.insert(out.end(), back_.rbegin(), back_.rend());
        return out;
    }

private:
    Bytes front_;
    Bytes back_;  // in the order the target consumes them
};

}  // namespace qmseed
