// What the socket layers of both systems share (socket_common.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace dolm {

// The value atoi would give, reduced to its low 16 bits: blanks, an optional sign, then the
// leading digits. Only the value modulo 65536 matters, so overflow never arises.
std::uint16_t leading_number_low16(const std::string& text);

}  // namespace dolm
