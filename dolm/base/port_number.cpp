/*
 * Tells a numeric port from a service name in one forward scan, raising on numbers out of range.
 */
#include "dolm/base/port_number.h"

#include <stdexcept>
#include <string>

namespace dolm {

std::optional<std::uint16_t> port_number(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    // Saturates past the range: only "inside or outside" matters beyond 65535.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        // 65536 * 10 + 9 still fits in 32 bits, so a digit string of any length cannot wrap back
        // into range.
        if (value > 65535) value = 65536;
    }
    // The sign counts only once digits follow: "-80" raises here, "+80" gives 80, "-x" was already
    // a name.
    if (negative || value == 0 || value > 65535) {
        throw std::runtime_error("porta non valida: " + std::string(text) +
                                 " (un numero da 1 a 65535 o il nome di un servizio)");
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace dolm
