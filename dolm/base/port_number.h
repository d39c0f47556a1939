// The port half of an endpoint ("host:port"): a number or a service name.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dolm {

// A text that begins with decimal digits (after optional blanks and one sign, as the C
// library's atoi reads it; anything after the digits is ignored) is a port number, which must lie
// in 1..65535: a number outside that range raises std::runtime_error naming the text, so a typo
// never reaches a socket as another port. Returns the number in host byte order, or nullopt for a
// text without leading digits, which is a service name ("ipp") looked up when a socket is bound
// or connected.
std::optional<std::uint16_t> port_number(std::string_view text);

}  // namespace dolm
