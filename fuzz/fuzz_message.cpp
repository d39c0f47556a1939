// Message lines from any bytes: read every line of the input, unescaping each value. Whatever
// reads back must write again and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "dolm/remote/message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    std::string key, value;
    try {
        while (dolm::read_message(in, key, value)) {
            if (key.find('\n') != std::string::npos) __builtin_trap();
            if (key.find(':') != std::string::npos) continue;  // never written by this side
            std::ostringstream again;
            dolm::write_message(again, key, value);
            std::istringstream back(again.str());
            std::string key2, value2;
            if (!dolm::read_message(back, key2, value2) || key2 != key || value2 != value) {
                __builtin_trap();
            }
        }
    } catch (const dolm::stream_error&) {
        // A malformed line ends the stream; only crashes and mismatches are findings.
    }
    return 0;
}
