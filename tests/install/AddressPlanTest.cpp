#include "install/AddressPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netboot/HostInterfaces.h"

namespace vantrell {
namespace {

uint32_t ip(const char* text) {
    return *parseDottedQuad(text);
}

MacAddress router(uint8_t n) {
    return MacAddress{{0x02, 0x52, 0x53, 0x00, 0x00, n}};
}

AddressPlan makePlan(const char* first, uint32_t prefix, uint32_t step, const char* gateway) {
    auto made = AddressPlan::create(ip(first), prefix, step, gateway ? ip(gateway) : 0);
    if (const std::string* refusal = std::get_if<std::string>(&made)) {
        ADD_FAILURE() << *refusal;
    }
    return std::get<AddressPlan>(made);
}

// The addresses routers 1, 2, ... get in turn, "-" once the plan has none left.
std::vector<std::string> handOutTo(AddressPlan& plan, int routers) {
    std::vector<std::string> got;
    for (int n = 1; n <= routers; ++n) {
        std::optional<uint32_t> address = plan.handOut(router(static_cast<uint8_t>(n)));
        got.push_back(address ? dottedQuad(*address) : "-");
    }
    return got;
}

TEST(AddressPlanTest, RoutersGetConsecutiveAddressesUntilTheSubnetEnds) {
    struct Case {
        const char* first;
        uint32_t prefix;
        uint32_t step;
        const char* gateway;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"192.168.88.10",
         24,
         1,
         "192.168.88.1",
         {"192.168.88.10", "192.168.88.11", "192.168.88.12", "192.168.88.13"}},
        // The gateway is skipped, not handed out.
        {"10.0.0.5", 24, 1, "10.0.0.6", {"10.0.0.5", "10.0.0.7", "10.0.0.8"}},
        {"10.0.0.5", 24, 10, nullptr, {"10.0.0.5", "10.0.0.15", "10.0.0.25"}},
        // The broadcast address is no router's, nor anything past it.
        {"192.168.88.253", 24, 1, nullptr, {"192.168.88.253", "192.168.88.254", "-", "-"}},
        {"192.168.88.200", 24, 50, nullptr, {"192.168.88.200", "192.168.88.250", "-"}},
        // Both addresses of a point-to-point /31; the one address of a /32.
        {"10.9.9.0", 31, 1, nullptr, {"10.9.9.0", "10.9.9.1", "-"}},
        {"10.9.9.7", 32, 1, nullptr, {"10.9.9.7", "-"}},
        // The last subnet of the address space does not wrap around to 0.0.0.0.
        {"255.255.255.253", 30, 1, nullptr, {"255.255.255.253", "255.255.255.254", "-"}},
        {"255.255.255.255", 32, 1, nullptr, {"255.255.255.255", "-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "/" + std::to_string(c.prefix));
        AddressPlan plan = makePlan(c.first, c.prefix, c.step, c.gateway);
        size_t addresses = 0;
        for (const std::string& a : c.expected) {
            addresses += a != "-";
        }
        bool runsOut = c.expected.back() == "-";
        uint64_t before = plan.remaining(1000);
        EXPECT_EQ(handOutTo(plan, static_cast<int>(c.expected.size())), c.expected);
        if (runsOut) {
            EXPECT_EQ(before, addresses);
            EXPECT_EQ(plan.remaining(1000), 0u);
        } else {
            EXPECT_EQ(plan.remaining(1000), before - addresses);
        }
    }
    EXPECT_EQ(makePlan("10.0.0.1", 8, 1, nullptr).remaining(5000), 5000u);
}

TEST(AddressPlanTest, RefusesAPlanThatCannotStart) {
    struct Case {
        const char* first;
        uint32_t prefix;
        uint32_t step;
        std::string text;
    };
    const Case cases[] = {
        {"192.168.88.0", 24, 1,
         "192.168.88.0 is not a router address of 192.168.88.0/24: it is the subnet's own or its "
         "broadcast address"},
        {"192.168.88.255", 24, 1,
         "192.168.88.255 is not a router address of 192.168.88.0/24: it is the subnet's own or "
         "its broadcast address"},
        {"192.168.88.10", 0, 1,
         "The address plan needs an address with a prefix length of 1 to 32"},
        {"192.168.88.10", 33, 1,
         "The address plan needs an address with a prefix length of 1 to 32"},
        {"192.168.88.10", 24, 0, "The address plan needs a step of at least 1"},
    };
    for (const Case& c : cases) {
        auto made = AddressPlan::create(ip(c.first), c.prefix, c.step);
        ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.first << "/" << c.prefix;
        EXPECT_EQ(std::get<std::string>(made), c.text);
    }
}

TEST(AddressPlanTest, SkipsAddressesHandedOutAndKeepsEachRoutersAddress) {
    AddressPlan plan = makePlan("10.1.1.10", 24, 1, nullptr);
    // The operator typed .12 for router 1, then went back to .10 for router 2.
    plan.record(router(1), ip("10.1.1.12"), 24);
    plan.record(router(2), ip("10.1.1.10"), 24);
    EXPECT_TRUE(plan.isHandedOut(ip("10.1.1.12")));
    EXPECT_FALSE(plan.isHandedOut(ip("10.1.1.11")));
    // A proposal hands nothing out; every router is proposed the same next address.
    EXPECT_EQ(plan.proposal(router(3)), ip("10.1.1.11"));
    EXPECT_EQ(plan.proposal(router(4)), ip("10.1.1.11"));
    EXPECT_EQ(plan.handOut(router(3)), ip("10.1.1.11"));
    EXPECT_EQ(plan.handOut(router(4)), ip("10.1.1.13")) << "skips .12, handed out already";
    // A router that comes back (its agent restarted) gets its own address again.
    EXPECT_EQ(plan.handOut(router(1)), ip("10.1.1.12"));
    EXPECT_EQ(plan.handOut(router(5)), ip("10.1.1.14"));

    // Another subnet starts the plan again there.
    plan.record(router(6), ip("172.16.0.1"), 30);
    EXPECT_EQ(plan.subnetText(), "172.16.0.0/30");
    EXPECT_EQ(plan.handOut(router(7)), ip("172.16.0.2"));
    EXPECT_EQ(plan.handOut(router(8)), std::nullopt);
    EXPECT_EQ(plan.exhaustedText(),
              "The address plan has run past 172.16.0.0/30: no address is left for the next "
              "router");
}

}  // namespace
}  // namespace vantrell
