#include "dolm/service/address_list.h"

#include <cstring>
#include <stdexcept>

#include "dolm/platform/settings.h"

namespace dolm {

namespace {

// How often @LOCAL's subnets may be learned again while unknown addresses knock.
constexpr std::chrono::seconds relearn_interval{5};

// A dotted IPv4 address in host byte order; false for anything else.
bool parse_dotted(const std::string& text, std::uint32_t& address) {
    address = 0;
    int parts = 0;
    std::size_t at = 0;
    while (parts < 4) {
        std::size_t end = at;
        std::uint32_t part = 0;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9' && end - at < 3) {
            part = part * 10 + static_cast<std::uint32_t>(text[end] - '0');
            ++end;
        }
        if (end == at || part > 255) return false;
        address = address << 8 | part;
        ++parts;
        if (parts < 4) {
            if (end >= text.size() || text[end] != '.') return false;
            at = end + 1;
        } else if (end != text.size()) {
            return false;
        }
    }
    return true;
}

bool parse_subnet(const std::string& entry, ipv4_subnet& subnet) {
    const std::size_t slash = entry.find('/');
    if (!parse_dotted(entry.substr(0, slash), subnet.address)) return false;
    subnet.mask = ~std::uint32_t{0};
    if (slash == std::string::npos) return true;
    const std::string mask = entry.substr(slash + 1);
    if (mask.find('.') != std::string::npos) return parse_dotted(mask, subnet.mask);
    if (mask.empty() || mask.size() > 2 ||
        mask.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const int bits = std::stoi(mask);
    if (bits > 32) return false;
    subnet.mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    return true;
}

bool same_word(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
        const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
        if (x != y) return false;
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

std::string ipv4_text(std::uint32_t address) {
    // Network byte order: the first byte in memory is the first part.
    unsigned char bytes[4];
    std::memcpy(bytes, &address, sizeof bytes);
    return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
           std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
}

address_list::address_list(const std::string& text,
                           std::function<std::vector<ipv4_subnet>()> interfaces)
    : interfaces_(std::move(interfaces)) {
    const std::vector<std::string> entries = setting_words(text);
    if (entries.empty()) throw std::runtime_error("DOLM_ALLOW non valido: vuoto");
    for (const std::string& entry : entries) {
        ipv4_subnet subnet;
        if (same_word(entry, "@LOCAL")) {
            local_ = true;
        } else if (same_word(entry, "all")) {
            fixed_.push_back({0, 0});
        } else if (parse_subnet(entry, subnet)) {
            fixed_.push_back(subnet);
        } else {
            throw std::runtime_error("DOLM_ALLOW non valido: " + entry);
        }
    }
}

bool address_list::allows(std::uint32_t address) {
    const std::uint32_t host = (address & 0xffU) << 24 | (address & 0xff00U) << 8 |
                               (address & 0xff0000U) >> 8 | (address & 0xff000000U) >> 24;
    for (const ipv4_subnet& subnet : fixed_)
        if (subnet.contains(host)) return true;
    if (!local_) return false;
    const auto matches = [&] {
        for (const ipv4_subnet& subnet : local_subnets_)
            if (subnet.contains(host)) return true;
        return false;
    };
    if (matches()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (learned_once_ && now - learned_ < relearn_interval) return false;
    learned_once_ = true;
    learned_ = now;
    local_subnets_ = interfaces_();
    return matches();
}

}  // namespace dolm
