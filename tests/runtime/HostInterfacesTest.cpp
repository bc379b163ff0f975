#include "runtime/HostInterfaces.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/Ipv4Text.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace vantrell {
namespace {

uint32_t ip(const char* text) {
    auto parsed = parseDottedQuad(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(0);
}

InterfaceEntry entry(const char* address, const char* netmask, const char* name, int index) {
    InterfaceEntry result;
    result.address = ip(address);
    result.netmask = ip(netmask);
    result.name = name;
    result.index = index;
    result.up = true;
    result.canBroadcast = std::string(name) != "lo";
    return result;
}

struct SelectionCase {
    const char* what;
    std::vector<InterfaceEntry> interfaces;
    const char* client;
    const char* pickedName;  // nullptr: no pick, (0, 0)
    std::vector<std::string> logLines;
};

// A case prints as what it asks, in test listings and failure messages alike.
void PrintTo(const SelectionCase& c, std::ostream* out) {
    *out << "client " << c.client << " among " << c.interfaces.size() << " interfaces";
}

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, PicksTheFirstInterfaceWhoseSubnetHoldsTheClient) {
    const SelectionCase& c = GetParam();
    test::LogCapture log;

    InterfacePick pick = selectInterface(ip(c.client), c.interfaces);

    EXPECT_EQ(log.lines(), c.logLines);
    if (c.pickedName == nullptr) {
        EXPECT_EQ(pick.address, 0u);
        EXPECT_EQ(pick.netmask, 0u);
        EXPECT_EQ(pick.name, "");
        EXPECT_EQ(pick.index, 0);
        return;
    }
    const InterfaceEntry* expected = nullptr;
    for (const InterfaceEntry& candidate : c.interfaces) {
        if (candidate.name == c.pickedName) {
            expected = &candidate;
        }
    }
    ASSERT_NE(expected, nullptr);
    EXPECT_EQ(pick.address, expected->address);
    EXPECT_EQ(pick.netmask, expected->netmask);
    EXPECT_EQ(pick.name, expected->name);
    EXPECT_EQ(pick.index, expected->index);
}

const InterfaceEntry kLoopback = entry("127.0.0.1", "255.0.0.0", "lo", 1);
const InterfaceEntry kLan = entry("192.168.88.10", "255.255.255.0", "eth1", 3);

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        SelectionCase{"SecondOfLoopbackAndLan",
                      {kLoopback, kLan},
                      "192.168.88.5",
                      "eth1",
                      {"ip-addr: 127.0.0.1/255.0.0.0", "ip-addr: 192.168.88.10/255.255.255.0",
                       "my-addr: 192.168.88.10/255.255.255.0"}},
        SelectionCase{"ClientInNoSubnet",
                      {kLoopback, kLan},
                      "10.0.0.5",
                      nullptr,
                      {"ip-addr: 127.0.0.1/255.0.0.0", "ip-addr: 192.168.88.10/255.255.255.0"}},
        SelectionCase{"FirstOfTwoInOneSubnetWinsAndLaterOnesAreNotLogged",
                      {kLoopback, kLan, entry("192.168.88.11", "255.255.255.0", "eth2", 4),
                       entry("10.1.1.1", "255.255.0.0", "eth3", 5)},
                      "192.168.88.5",
                      "eth1",
                      {"ip-addr: 127.0.0.1/255.0.0.0", "ip-addr: 192.168.88.10/255.255.255.0",
                       "my-addr: 192.168.88.10/255.255.255.0"}},
        SelectionCase{"ClientZeroFitsNoOrdinaryInterface",
                      {kLoopback, kLan},
                      "0.0.0.0",
                      nullptr,
                      {"ip-addr: 127.0.0.1/255.0.0.0", "ip-addr: 192.168.88.10/255.255.255.0"}},
        SelectionCase{"AllZeroEntryIsLoggedButSkipped",
                      {entry("0.0.0.0", "0.0.0.0", "eth0", 2)},
                      "0.0.0.0",
                      nullptr,
                      {"ip-addr: 0.0.0.0/0.0.0.0"}},
        SelectionCase{"ClientZeroFitsAnEntryWhoseAddressAndMaskIsZero",
                      {kLan, entry("0.1.2.3", "255.0.0.0", "eth4", 6)},
                      "0.0.0.0",
                      "eth4",
                      {"ip-addr: 192.168.88.10/255.255.255.0", "ip-addr: 0.1.2.3/255.0.0.0",
                       "my-addr: 0.1.2.3/255.0.0.0"}},
        SelectionCase{"NetmaskZeroFitsEveryClient",
                      {kLoopback, entry("10.9.8.7", "0.0.0.0", "tun0", 7), kLan},
                      "192.168.88.5",
                      "tun0",
                      {"ip-addr: 127.0.0.1/255.0.0.0", "ip-addr: 10.9.8.7/0.0.0.0",
                       "my-addr: 10.9.8.7/0.0.0.0"}},
        SelectionCase{"NoInterfacesNoPickNoLines", {}, "192.168.88.5", nullptr, {}}),
    [](const ::testing::TestParamInfo<SelectionCase>& param) { return param.param.what; });

// 25 interfaces 10.0.<i>.1/24 named eth<i>.
std::vector<InterfaceEntry> manyInterfaces() {
    std::vector<InterfaceEntry> list;
    for (int i = 0; i < 25; ++i) {
        std::string address = "10.0." + std::to_string(i) + ".1";
        std::string name = "eth" + std::to_string(i);
        list.push_back(entry(address.c_str(), "255.255.255.0", name.c_str(), 100 + i));
    }
    return list;
}

TEST(HostInterfacesTest, OnlyTheFirstTwentyInterfacesTakePart) {
    std::vector<InterfaceEntry> host = manyInterfaces();
    test::LogCapture log;
    InterfacePick twentieth = selectInterface(ip("10.0.19.5"), host);
    EXPECT_EQ(twentieth.name, "eth19");
    EXPECT_TRUE(log.contains("my-addr: 10.0.19.1/255.255.255.0"));

    log.clear();
    InterfacePick twentyFirst = selectInterface(ip("10.0.20.5"), host);
    EXPECT_EQ(twentyFirst.address, 0u);
    EXPECT_EQ(twentyFirst.name, "");
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), kMaxInterfaces) << "one ip-addr line per interface considered";
    EXPECT_EQ(lines.back(), "ip-addr: 10.0.19.1/255.255.255.0");
}

TEST(HostInterfacesTest, PlatformListingReportsLoopbackWithItsDetails) {
    std::vector<InterfaceEntry> list = listInterfaces();
    ASSERT_FALSE(list.empty());
    EXPECT_LE(list.size(), kMaxInterfaces);
    const InterfaceEntry* loopback = nullptr;
    for (const InterfaceEntry& candidate : list) {
        if (candidate.name == "lo") {
            loopback = &candidate;
        }
    }
    ASSERT_NE(loopback, nullptr);
    EXPECT_EQ(dottedQuad(loopback->address), "127.0.0.1");
    EXPECT_EQ(dottedQuad(loopback->netmask), "255.0.0.0");
    EXPECT_EQ(loopback->index, static_cast<int>(if_nametoindex("lo")));
    EXPECT_TRUE(loopback->up);
    EXPECT_FALSE(loopback->canBroadcast);
}

// Leaves exactly `spare` descriptors free, so the listing's own descriptors run out where the
// test wants. Runs in a death-test child only.
void leaveSpareDescriptors(int spare) {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    int highest = 0;
    for (int fd = 0; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) {
            highest = fd;
        }
    }
    limit.rlim_cur = static_cast<rlim_t>(highest + 1);
    setrlimit(RLIMIT_NOFILE, &limit);
    // Fill every hole below the limit, then give back the number asked for.
    std::vector<int> filler;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
        filler.push_back(fd);
    }
    limit.rlim_cur += static_cast<rlim_t>(spare);
    setrlimit(RLIMIT_NOFILE, &limit);
}

using HostInterfacesDeathTest = ::testing::Test;

TEST_F(HostInterfacesDeathTest, FailuresGoToTheErrorStreamAndGiveAnEmptyList) {
    EXPECT_EXIT(
        {
            leaveSpareDescriptors(0);
            _exit(listInterfaces().empty() && selectInterface(ip("127.0.0.5")).address == 0 ? 0
                                                                                            : 1);
        },
        ::testing::ExitedWithCode(0), "Failed to get a socket. Error 24");
    EXPECT_EXIT(
        {
            // The socket gets the one free descriptor; the platform query then finds none.
            leaveSpareDescriptors(1);
            _exit(listInterfaces().empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "Failed calling WSAIoctl: error 24");
}

}  // namespace
}  // namespace vantrell
