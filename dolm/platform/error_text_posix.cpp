// The texts of errno values, from the C library.
#include "dolm/platform/error_text.h"

#include <cstring>

namespace dolm {

bool system_message_text(std::uint32_t code, char* text, std::size_t size) noexcept {
    if (size == 0) return false;
    // strerrordesc_np knows exactly which numbers have a description (strerror would invent
    // "Unknown error N" for the others).
    const char* found = code <= 0x7fffffffU ? strerrordesc_np(static_cast<int>(code)) : nullptr;
    if (found == nullptr) return false;
    std::size_t n = std::strlen(found);
    if (n >= size) n = size - 1;
    std::memcpy(text, found, n);
    text[n] = '\0';
    return true;
}

}  // namespace dolm
