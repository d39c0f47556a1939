#include "dolm/platform/settings.h"

#include <cstdlib>

namespace dolm {

std::uint64_t setting_value(const setting& s) {
    const char* text = std::getenv(s.name);
    if (text == nullptr || *text == '\0') return s.fallback;
    std::uint64_t value = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return s.fallback;
        const std::uint64_t digit = static_cast<std::uint64_t>(*p - '0');
        value = value * 10 + digit;
        if (value > max_setting) value = max_setting;  // and stays there
    }
    if (value == 0) return s.fallback;
    return value < max_setting ? value : max_setting;
}

}  // namespace dolm
