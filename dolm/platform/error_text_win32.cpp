// The texts of Windows error numbers, from the system's message table.
#include "dolm/platform/error_text.h"

#include <windows.h>

namespace dolm {

bool system_message_text(std::uint32_t code, char* text, std::size_t size) noexcept {
    if (size == 0) return false;
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, static_cast<DWORD>(size), nullptr);
    // The texts end with a line end, which a one-line rendering must not carry.
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) --n;
    text[n] = '\0';
    return n > 0;
}

}  // namespace dolm
