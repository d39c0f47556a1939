// The address allow-list: its entries, @LOCAL's subnets, and what does not parse.
#include "dolm/service/address_list.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::uint32_t address(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// One interface: 192.168.7.5/24.
std::vector<dolm::ipv4_subnet> one_interface() {
    return {{0xc0a80705, 0xffffff00}};
}

TEST(AddressList, EntriesAllowWhatTheySay) {
    struct row {
        const char* list;
        const char* peer;
        bool allowed;
    };
    const row rows[] = {
        {"127.0.0.0/8 @LOCAL", "127.0.0.2", true},
        {"127.0.0.0/8 @LOCAL", "192.168.7.200", true},  // on the interface's subnet
        {"127.0.0.0/8 @LOCAL", "192.168.8.1", false},
        {"127.0.0.0/8 @LOCAL", "10.0.0.1", false},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1,10.1.2.3", "10.1.2.3", true},
        {"10.0.0.0/255.255.0.0", "10.0.200.1", true},
        {"10.0.0.0/255.255.0.0", "10.1.0.1", false},
        {"10.1.2.3/32", "10.1.2.3", true},
        {"10.1.2.0/31", "10.1.2.1", true},
        {"10.1.2.0/31", "10.1.2.2", false},
        {"all", "203.0.113.9", true},
        {"@local", "192.168.7.1", true},
    };
    for (const row& r : rows) {
        dolm::address_list list(r.list, one_interface);
        EXPECT_EQ(list.allows(address(r.peer)), r.allowed) << r.list << " " << r.peer;
    }
}

TEST(AddressList, LocalSubnetsAreLearnedAgainForAnUnknownPeer) {
    std::vector<dolm::ipv4_subnet> interfaces;
    int asked = 0;
    dolm::address_list list("@LOCAL", [&] {
        ++asked;
        return interfaces;
    });
    EXPECT_FALSE(list.allows(address("192.168.7.9")));
    EXPECT_EQ(asked, 1);
    // Within a few seconds an unknown peer does not make the machine be asked again.
    EXPECT_FALSE(list.allows(address("192.168.7.9")));
    EXPECT_EQ(asked, 1);
}

TEST(AddressList, WhatDoesNotParseIsRefusedWithTheEntry) {
    const char* const bad[] = {"127.0.0.256", "127.0.0",      "10.0.0.0/33",
                               "10.0.0.0/",   "host.example", "1.2.3.4/255.0.0.0.0",
                               "@IF(eth0)",   "127.0.0.1x"};
    for (const char* entry : bad) {
        try {
            dolm::address_list list(std::string("127.0.0.1 ") + entry, one_interface);
            ADD_FAILURE() << entry << " was taken";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), std::string("DOLM_ALLOW non valido: ") + entry);
        }
    }
    EXPECT_THROW(dolm::address_list(" , ", one_interface), std::runtime_error);
}

}  // namespace
