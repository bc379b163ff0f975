/*
 * Checks how a plan deals out router addresses within a subnet: the order, the addresses it skips,
 * and the point where it runs out. Most tests are tables of cases run through makePlan, which
 * turns text into a plan, and handOutTo, which lets numbered routers ask in turn. A plan changes
 * with each handOut to a new router and each record of an address typed by hand, so the order of
 * calls decides what comes next. The count from remaining is compared with an actual walk where
 * the subnet is small enough, and with worked-out numbers where it is not. The last tests cover
 * the gateway check and the text for address lists.
 */
#include "install/AddressPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/Ipv4Text.h"

namespace vantrell {
namespace {

// The result is dereferenced unchecked, so the text must be a valid dotted quad.
uint32_t ip(const char* text) {
    return *parseDottedQuad(text);
}

// Routers differ in the last byte alone, so equal numbers mean the same router to the plan, which
// then gives back the address it already holds.
MacAddress router(uint8_t n) {
    return MacAddress{{0x02, 0x52, 0x53, 0x00, 0x00, n}};
}

// A null gateway becomes 0, which the plan takes as having none.
AddressPlan makePlan(const char* first, uint32_t prefix, uint32_t step, const char* gateway) {
    auto made = AddressPlan::create(ip(first), prefix, step, gateway ? ip(gateway) : 0);
    // create returns either a plan or the text of its refusal. The text is reported first, because
    // std::get below throws when there is no plan, and that exception would not say why.
    if (const std::string* refusal = std::get_if<std::string>(&made)) {
        ADD_FAILURE() << *refusal;
    }
    return std::get<AddressPlan>(made);
}

// The addresses routers 1, 2, ... get in turn, "-" once the plan has none left.
std::vector<std::string> handOutTo(AddressPlan& plan, int routers) {
    std::vector<std::string> got;
    // Numbering starts at 1 on each call. A second call on the same plan would therefore meet
    // routers that already have an address, not new ones.
    for (int n = 1; n <= routers; ++n) {
        std::optional<uint32_t> address = plan.handOut(router(static_cast<uint8_t>(n)));
        got.push_back(address ? dottedQuad(*address) : "-");
    }
    return got;
}

// Besides the addresses themselves, this checks that remaining agrees with what is handed out,
// before and after.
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
        // Counts the real addresses in the expected list: for .253, .254, "-", "-" it is 2.
        size_t addresses = 0;
        for (const std::string& a : c.expected) {
            addresses += a != "-";
        }
        // A list ending in "-" shows the plan's end, so the count beforehand must equal the
        // addresses listed and afterwards be 0. Other lists stop early, and there the count must
        // have dropped by the number handed out: the first case has .10 to .254, or 245, and 241
        // after four routers.
        bool runsOut = c.expected.back() == "-";
        // Has to be read before handOutTo changes the plan. The limit of 1000 is above what any of
        // these subnets holds, so it does not cut the count and spoil the subtraction.
        uint64_t before = plan.remaining(1000);
        EXPECT_EQ(handOutTo(plan, static_cast<int>(c.expected.size())), c.expected);
        if (runsOut) {
            EXPECT_EQ(before, addresses);
            EXPECT_EQ(plan.remaining(1000), 0u);
        } else {
            EXPECT_EQ(plan.remaining(1000), before - addresses);
        }
    }
    // The limit caps the answer: a /8 has over 16 million addresses, yet the result is 5000.
    EXPECT_EQ(makePlan("10.0.0.1", 8, 1, nullptr).remaining(5000), 5000u);
}

// A router of its own for each n, apart from those of router().
MacAddress freshRouter(uint64_t n) {
    // The first byte is 0x06 where router() has 0x02, so the two cannot collide. The other five
    // bytes carry the low 40 bits of n, which keeps routers distinct for any n below 2^40.
    return MacAddress{{0x06, static_cast<uint8_t>(n >> 32), static_cast<uint8_t>(n >> 24),
                       static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(n)}};
}

// What remaining(limit) promises: how many new routers a copy of the plan hands an address to,
// one after the other, until it has none left or limit have one.
uint64_t routersServed(AddressPlan plan, uint64_t limit) {
    // The plan came in by value, so the caller's stays as it was. The limit is tested before
    // handOut, so no address is taken beyond it.
    uint64_t served = 0;
    while (served < limit && plan.handOut(freshRouter(served))) {
        ++served;
    }
    return served;
}

// The expected number is not written in the table: routersServed finds it by handing out addresses
// until the plan is empty. A new case therefore needs just its starting state, but its subnet must
// be small enough to walk; the largest here is a /16 with some 65,000 addresses.
TEST(AddressPlanTest, RemainingIsHowManyRoutersThePlanStillServes) {
    struct Typed {
        const char* address;
        uint32_t prefix;
    };
    struct Case {
        const char* name;
        const char* first;
        uint32_t prefix;
        uint32_t step;
        const char* gateway;
        // Addresses the operator gave routers 101, 102, ... before the check, in that order.
        std::vector<Typed> typed;
        // Routers that then took the plan's next address.
        int handedOut;
    };
    const Case cases[] = {
        {"gateway before the first address", "192.168.88.10", 24, 1, "192.168.88.1", {}, 0},
        {"gateway inside the plan", "192.168.88.10", 24, 1, "192.168.88.20", {}, 0},
        {"gateway on the plan's step", "10.0.0.10", 24, 5, "10.0.0.30", {}, 0},
        {"gateway between two steps", "10.0.0.10", 24, 5, "10.0.0.31", {}, 0},
        {"gateway is the first address", "10.0.0.1", 24, 1, "10.0.0.1", {}, 0},
        {"gateway is the last address", "10.0.0.1", 24, 1, "10.0.0.254", {}, 0},
        {"gateway is the broadcast address", "10.0.0.1", 24, 1, "10.0.0.255", {}, 0},
        {"gateway in another subnet", "10.0.0.1", 24, 1, "10.0.1.5", {}, 0},
        {"first address is the last", "192.168.88.254", 24, 1, nullptr, {}, 0},
        {"step ends on the last address", "192.168.88.4", 24, 50, nullptr, {}, 0},
        {"step ends before the broadcast", "192.168.88.5", 24, 50, nullptr, {}, 0},
        {"step larger than the subnet", "192.168.88.10", 24, 1000, nullptr, {}, 0},
        {"step of 2^32 - 1", "128.0.0.1", 1, 4294967295, nullptr, {}, 0},
        {"a /31 has both addresses", "10.9.9.0", 31, 1, nullptr, {}, 0},
        {"a /31 from its second address", "10.9.9.1", 31, 1, nullptr, {}, 0},
        {"a /31 with the other as gateway", "10.9.9.0", 31, 1, "10.9.9.1", {}, 0},
        {"a /32", "10.9.9.7", 32, 1, nullptr, {}, 0},
        {"a /32 used up", "10.9.9.7", 32, 1, nullptr, {}, 1},
        {"the /31 at the bottom of the address space", "0.0.0.0", 31, 1, nullptr, {}, 0},
        {"the /32 at the bottom of the address space", "0.0.0.0", 32, 1, nullptr, {}, 0},
        {"the /30 at the top of the address space", "255.255.255.253", 30, 1, nullptr, {}, 0},
        {"the /32 at the top of the address space", "255.255.255.255", 32, 1, nullptr, {}, 0},
        {"a /16", "172.16.0.10", 16, 1, "172.16.0.1", {}, 0},
        {"a /16 in steps", "172.16.0.10", 16, 3, "172.16.0.13", {}, 0},
        {"some routers served", "192.168.88.10", 24, 1, "192.168.88.12", {}, 5},
        {"served up to the subnet's end", "192.168.88.250", 24, 1, nullptr, {}, 5},
        {"typed ahead on the plan",
         "192.168.88.10",
         24,
         1,
         nullptr,
         {{"192.168.88.40", 24}, {"192.168.88.11", 24}, {"192.168.88.254", 24}},
         2},
        {"typed off the plan's step",
         "10.0.0.10",
         24,
         4,
         nullptr,
         {{"10.0.0.15", 24}, {"10.0.0.10", 24}, {"10.0.0.31", 24}},
         1},
        {"typed the gateway",
         "10.0.0.10",
         24,
         1,
         "10.0.0.20",
         {{"10.0.0.20", 24}, {"10.0.0.10", 24}},
         0},
        {"typed behind the plan",
         "10.0.0.100",
         24,
         1,
         nullptr,
         {{"10.0.0.150", 24}, {"10.0.0.120", 24}, {"10.0.0.101", 24}},
         3},
        {"typed in another subnet and back",
         "10.0.0.10",
         24,
         1,
         nullptr,
         {{"10.0.0.50", 24}, {"10.0.1.5", 24}, {"10.0.1.9", 24}, {"10.0.0.30", 24}},
         2},
        {"typed with another prefix length",
         "10.0.0.10",
         24,
         2,
         "10.0.0.1",
         {{"10.0.0.40", 24}, {"10.0.0.12", 26}},
         1},
        {"typed into a /30", "10.0.0.10", 24, 1, nullptr, {{"172.16.0.1", 30}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AddressPlan plan = makePlan(c.first, c.prefix, c.step, c.gateway);
        // Typed routers start at 101 to stay apart from 1, 2, ... in handOutTo. A shared number
        // would be a returning router, which gets its old address and leaves the plan where it is.
        uint8_t n = 101;
        for (const Typed& t : c.typed) {
            // The order matters: the plan goes on from the address typed last, and an address in
            // another subnet moves the plan there.
            plan.record(router(n++), ip(t.address), t.prefix);
        }
        // Runs after the typed addresses, so these routers already have to step around them.
        handOutTo(plan, c.handedOut);
        // With the largest 64-bit number as limit, the walk ends when the plan has no address
        // left.
        uint64_t reach = routersServed(plan, ~uint64_t(0));
        // Tries the limits just below, at and just above the true count, where an off-by-one would
        // show. For a plan that is used up, reach is 0 and reach - 1 wraps to the largest 64-bit
        // value, which is still a valid limit with an expected answer of 0.
        for (uint64_t limit : {uint64_t(0), uint64_t(1), reach - 1, reach, reach + 1,
                               uint64_t(4294967295), ~uint64_t(0)}) {
            EXPECT_EQ(plan.remaining(limit), std::min(reach, limit)) << "limit " << limit;
        }
    }
}

// Walking these subnets would take millions of steps or more, so the counts are worked out by
// hand. In the first case the last octets run from offset 10 to 16777214, which is 16777205
// addresses, less one for the gateway. With step 7, 16777204 / 7 gives 2396743 whole steps, so
// 2396744 addresses, again less the gateway.
TEST(AddressPlanTest, RemainingOnSubnetsTooLargeToWalk) {
    struct Case {
        const char* first;
        uint32_t prefix;
        uint32_t step;
        const char* gateway;
        uint64_t limit;
        uint64_t expected;
    };
    const Case cases[] = {
        // 10.0.0.10 to 10.255.255.254 but the gateway.
        {"10.0.0.10", 8, 1, "10.0.0.11", 4294967295, 16777204},
        {"10.0.0.10", 8, 1, "10.0.0.1", 4294967295, 16777205},
        {"10.0.0.10", 8, 1, "10.0.0.1", 16000000, 16000000},
        {"10.0.0.10", 8, 1, "10.0.0.1", 16777205, 16777205},
        {"10.0.0.10", 8, 1, "10.0.0.1", 16777206, 16777205},
        // 10.0.0.10 + 7k up to 10.255.255.251; the gateway is 10.0.0.10 + 7 * 2.
        {"10.0.0.10", 8, 7, "10.0.0.24", 4294967295, 2396743},
        // 128.0.0.10 to 255.255.255.254: the broadcast address and 0.0.0.0 stay out.
        {"128.0.0.10", 1, 1, "128.0.0.1", 4294967295, 2147483637},
        {"128.0.0.10", 1, 1, "128.0.0.1", ~uint64_t(0), 2147483637},
        // 0.0.0.1 + 3k up to 127.255.255.252; the gateway 0.0.0.4 is on the plan.
        {"0.0.0.1", 1, 3, "0.0.0.4", 4294967295, 715827881},
        {"0.0.0.1", 1, 4294967295, nullptr, 4294967295, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + "/" + std::to_string(c.prefix) + " step " +
                     std::to_string(c.step));
        AddressPlan plan = makePlan(c.first, c.prefix, c.step, c.gateway);
        EXPECT_EQ(plan.remaining(c.limit), c.expected);
    }
    // A run under way: five routers served, one given the subnet's last address by hand.
    AddressPlan plan = makePlan("10.0.0.10", 8, 1, "10.0.0.1");
    // Takes the subnet's last address out of the plan while it lies far ahead of the next one to
    // hand out.
    plan.record(router(100), ip("10.255.255.254"), 8);
    // Brings the plan back to the bottom: it goes on after the address typed last, so the next is
    // 10.0.0.10.
    plan.record(router(101), ip("10.0.0.9"), 8);
    handOutTo(plan, 5);
    // 10.0.0.15 to 10.255.255.253.
    EXPECT_EQ(plan.remaining(4294967295), 16777199u);
}

// Covers the three things create refuses here: a first address that no router may have, a prefix
// length outside 1 to 32, and a step of 0, with which the plan would not move on.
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
        // Must stop the test on failure, since std::get for the text would throw if a plan had
        // been made.
        ASSERT_TRUE(std::holds_alternative<std::string>(made)) << c.first << "/" << c.prefix;
        // Compares the whole message, so a change of wording in create has to be made in the table
        // too.
        EXPECT_EQ(std::get<std::string>(made), c.text);
    }
}

// Follows one plan through a run, so each step depends on those before it. Typed addresses,
// proposals, returning routers and a change of subnet all act on the same state.
TEST(AddressPlanTest, SkipsAddressesHandedOutAndKeepsEachRoutersAddress) {
    AddressPlan plan = makePlan("10.1.1.10", 24, 1, nullptr);
    // The operator typed .12 for router 1, then went back to .10 for router 2.
    plan.record(router(1), ip("10.1.1.12"), 24);
    // Going back to .10 sets the plan on from there, while .12 stays taken: the next free address
    // is .11.
    plan.record(router(2), ip("10.1.1.10"), 24);
    EXPECT_TRUE(plan.isHandedOut(ip("10.1.1.12")));
    EXPECT_FALSE(plan.isHandedOut(ip("10.1.1.11")));
    // A proposal hands nothing out; every router is proposed the same next address.
    EXPECT_EQ(plan.proposal(router(3)), ip("10.1.1.11"));
    EXPECT_EQ(plan.proposal(router(4)), ip("10.1.1.11"));
    // The first real taking of .11, after two proposals left it free. The next in line is .12,
    // which router 1 holds, so router 4 gets .13.
    EXPECT_EQ(plan.handOut(router(3)), ip("10.1.1.11"));
    EXPECT_EQ(plan.handOut(router(4)), ip("10.1.1.13")) << "skips .12, handed out already";
    // A router that comes back (its agent restarted) gets its own address again.
    EXPECT_EQ(plan.handOut(router(1)), ip("10.1.1.12"));
    // Router 1's return used up no new address, so .14 follows the .13 of router 4.
    EXPECT_EQ(plan.handOut(router(5)), ip("10.1.1.14"));

    // Another subnet starts the plan again there.
    EXPECT_EQ(plan.gateway(), 0u);
    // A /30 has four addresses. Here .0 is the subnet's own and .3 its broadcast address, and .1
    // goes to router 6, which leaves .2 as the last one to hand out.
    plan.record(router(6), ip("172.16.0.1"), 30);
    EXPECT_EQ(plan.subnetText(), "172.16.0.0/30");
    EXPECT_EQ(plan.handOut(router(7)), ip("172.16.0.2"));
    EXPECT_EQ(plan.handOut(router(8)), std::nullopt);
    // Being in the subnet is not the same as being free for a router: the broadcast address .3
    // counts as inside.
    EXPECT_TRUE(plan.inSubnet(ip("172.16.0.3"), 30));
    EXPECT_FALSE(plan.inSubnet(ip("172.16.0.3"), 29));
    EXPECT_FALSE(plan.inSubnet(ip("172.16.0.4"), 30));
    EXPECT_EQ(plan.exhaustedText(),
              "The address plan has run past 172.16.0.0/30: no address is left for the next "
              "router");
}

// The gateway belongs to the plan's subnet, not to the router recorded last. It changes when a
// typed address moves the plan to another subnet.
TEST(AddressPlanTest, KeepsTheGatewayItStartedWithWithinItsSubnet) {
    AddressPlan plan = makePlan("10.0.0.10", 16, 1, "10.0.0.1");
    // Routers given other gateways by hand leave the plan's as it was.
    plan.record(router(1), ip("10.0.0.10"), 16, ip("10.0.9.9"));
    // A gateway of 0, meaning none, does not clear the plan's either.
    plan.record(router(2), ip("10.0.3.3"), 16, 0);
    EXPECT_EQ(plan.gateway(), ip("10.0.0.1"));
    // A router typed into another subnet starts a plan there with its own gateway, which the
    // plan skips.
    plan.record(router(3), ip("192.168.88.10"), 24, ip("192.168.88.11"));
    EXPECT_EQ(plan.gateway(), ip("192.168.88.11"));
    // .10 is router 3's own and .11 is the new gateway, so .12 is the first one free.
    EXPECT_EQ(plan.handOut(router(4)), ip("192.168.88.12"));
}

TEST(AddressPlanTest, AGatewayOutsideTheRoutersSubnetIsRefused) {
    struct Case {
        const char* address;
        uint32_t prefix;
        const char* gateway;
        const char* refusal;  // nullptr: taken
    };
    const Case cases[] = {
        {"192.168.88.10", 24, "192.168.88.1", nullptr},
        {"10.0.0.5", 16, "10.0.255.254", nullptr},
        {"10.0.0.5", 16, "192.168.88.1",
         "The gateway 192.168.88.1 is outside the router's subnet 10.0.0.0/16 (address "
         "10.0.0.5/16): the router could not reach it"},
        {"10.0.0.5", 24, "10.0.1.1",
         "The gateway 10.0.1.1 is outside the router's subnet 10.0.0.0/24 (address 10.0.0.5/24): "
         "the router could not reach it"},
        {"10.9.9.0", 31, "10.9.9.1", nullptr},
        // A /32 holds its address alone: the gateway of a point-to-point link.
        {"10.9.9.7", 32, "10.9.9.8", nullptr},
        {"10.9.9.6", 31, "10.9.9.8",
         "The gateway 10.9.9.8 is outside the router's subnet 10.9.9.6/31 (address 10.9.9.6/31): "
         "the router could not reach it"},
        {"128.0.0.1", 1, "255.0.0.1", nullptr},
        {"127.0.0.1", 1, "128.0.0.1",
         "The gateway 128.0.0.1 is outside the router's subnet 0.0.0.0/1 (address 127.0.0.1/1): "
         "the router could not reach it"},
        // Without an address, a prefix length or a gateway there is nothing to compare.
        {"0.0.0.0", 24, "192.168.88.1", nullptr},
        {"10.0.0.5", 0, "192.168.88.1", nullptr},
        {"10.0.0.5", 16, "0.0.0.0", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + "/" + std::to_string(c.prefix) + " " + c.gateway);
        std::optional<std::string> refusal =
            gatewayOutsideText(ip(c.address), c.prefix, ip(c.gateway));
        // The null case is split off because comparing a string with a null char pointer is
        // undefined. An empty optional means the gateway was accepted.
        if (c.refusal == nullptr) {
            EXPECT_EQ(refusal, std::nullopt);
        } else {
            EXPECT_EQ(refusal, c.refusal);
        }
    }
}

TEST(AddressPlanTest, AddressListsJoinConsecutiveAddresses) {
    struct Case {
        std::vector<const char*> addresses;
        const char* text;
    };
    const Case cases[] = {
        {{}, "none"},
        {{"10.1.0.1"}, "10.1.0.1"},
        {{"10.1.0.3", "10.1.0.1", "10.1.0.2", "10.1.0.5"}, "10.1.0.1-10.1.0.3, 10.1.0.5"},
        {{"10.1.0.1", "10.1.0.1", "10.1.0.2"}, "10.1.0.1-10.1.0.2"},
        {{"10.0.0.255", "10.0.1.0", "192.168.88.7"}, "10.0.0.255-10.0.1.0, 192.168.88.7"},
        {{"255.255.255.255", "0.0.0.1"}, "0.0.0.1, 255.255.255.255"},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> addresses;
        for (const char* a : c.addresses) {
            addresses.push_back(ip(a));
        }
        EXPECT_EQ(addressListText(addresses), c.text);
    }
}

}  // namespace
}  // namespace vantrell
