// Who may connect to a print server: the address allow-list (DOLM_ALLOW).
//
// Entries are IPv4 addresses ("192.168.1.20"), networks in CIDR form ("192.168.1.0/24") or with
// a dotted mask ("192.168.1.0/255.255.255.0"), "@LOCAL" (the subnets of the machine's own
// interfaces, as a print spooler's "Allow @LOCAL" means them) and "all". A peer is allowed when
// any entry holds its address. Used by the accept loop's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dolm/platform/server_host.h"

namespace dolm {

// An IPv4 address in network byte order as dotted text ("192.168.1.20").
std::string ipv4_text(std::uint32_t address);

class address_list {
  public:
    // Parses `text` (the entries separated by blanks or commas). An entry that is none of the
    // forms above raises std::runtime_error "DOLM_ALLOW non valido: " + the entry; an empty
    // list too ("DOLM_ALLOW non valido: vuoto"). `interfaces` lists the machine's subnets for
    // @LOCAL (local_subnets; a test gives its own).
    explicit address_list(const std::string& text,
                          std::function<std::vector<ipv4_subnet>()> interfaces = local_subnets);

    // Whether `address` (network byte order) may connect. @LOCAL's subnets are learned again,
    // at most every few seconds, when an address matches no entry: an interface that came up
    // since counts at once.
    bool allows(std::uint32_t address);

  private:
    std::vector<ipv4_subnet> fixed_;
    bool local_ = false;
    std::function<std::vector<ipv4_subnet>()> interfaces_;
    std::vector<ipv4_subnet> local_subnets_;
    std::chrono::steady_clock::time_point learned_{};
    bool learned_once_ = false;
};

}  // namespace dolm
