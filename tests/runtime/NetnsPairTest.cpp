/*
 * Checks NetnsPair against the kernel's own view: addresses and filters through commands run in
 * the two namespaces, thread membership through interface lookups, clean-up through process and
 * namespace checks. create() needs root and also sweeps out namespaces left by ended processes.
 * enterServer() and enterClient() return an object whose scope bounds the calling thread's stay,
 * while runInServer(), runInClient() and spawnInClient() put a separate process there.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

#include "support/Netns.h"
#include "support/TempDir.h"

// The namespace pair the network tests stand on: set-up, teardown and stale leftovers.

namespace vantrell {
namespace {

using test::NetnsPair;

// "ip netns list" may print an id after a name, so a name ends at a space or at a newline.
// Requiring one of them keeps vt12s from matching a listed vt12s2.
bool namespaceExists(const std::string& name) {
    std::string list = test::runCommand("ip netns list", 20).output;
    return list.find(name + " ") != std::string::npos ||
           list.find(name + "\n") != std::string::npos;
}

// The lookup uses the calling thread's network namespace, so two threads can get different answers
// for one name.
bool visibleHere(const std::string& interfaceName) {
    return if_nametoindex(interfaceName.c_str()) != 0;
}

TEST(NetnsPairTest, BothSidesAreConfiguredForAnAddresslessPeer) {
    VANTRELL_REQUIRE_ROOT();
    test::NetnsOptions options;
    options.clientAddress = "";
    auto pair = NetnsPair::create(options);
    ASSERT_NE(pair, nullptr);

    test::CommandResult server = pair->runInServer("ip -o -4 address show");
    EXPECT_NE(server.output.find(pair->serverInterface() + "    inet 192.168.88.10/24 brd "
                                                           "192.168.88.255"),
              std::string::npos)
        << server.output;
    test::CommandResult client = pair->runInClient("ip -o -4 address show; echo end");
    EXPECT_EQ(client.output.find("192.168.88"), std::string::npos) << client.output;

    // The kernel applies the larger of the "all" value and the interface's own, so a zero on the
    // interface alone would not turn the filter off. The text stops at conf/ so that each side can
    // append its own interface.
    const std::string rpFilters =
        "cat /proc/sys/net/ipv4/conf/all/rp_filter /proc/sys/net/ipv4/conf/default/rp_filter "
        "/proc/sys/net/ipv4/conf/";
    EXPECT_EQ(pair->runInServer(rpFilters + pair->serverInterface() + "/rp_filter").output,
              "0\n0\n0\n");
    EXPECT_EQ(pair->runInClient(rpFilters + pair->clientInterface() + "/rp_filter").output,
              "0\n0\n0\n");
}

TEST(NetnsPairTest, EnteredMovesOnlyTheCallingThreadAndReturnsIt) {
    VANTRELL_REQUIRE_ROOT();
    auto pair = NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(visibleHere(pair->clientInterface()));

    // Both flags start at the failing value, so a worker that never reached its lookups cannot
    // pass.
    bool seenInside = false;
    bool seenAfter = true;
    std::thread worker([&] {
        {
            auto inside = pair->enterClient();
            seenInside = visibleHere(pair->clientInterface());
        }
        seenAfter = visibleHere(pair->clientInterface());
    });
    {
        auto inside = pair->enterServer();
        EXPECT_TRUE(visibleHere(pair->serverInterface()));
        EXPECT_FALSE(visibleHere(pair->clientInterface()));
    }
    worker.join();
    EXPECT_TRUE(seenInside);
    EXPECT_FALSE(seenAfter);
    EXPECT_FALSE(visibleHere(pair->serverInterface())) << "the main thread is back home";
}

TEST(NetnsPairTest, SpawnedProcessesRunInTheClientAndEndWithThePair) {
    VANTRELL_REQUIRE_ROOT();
    test::TempDir dir;
    auto pair = NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    const std::string clientNs = pair->clientNamespace();

    // The exit runs only if ip finds the interface, so status 3 shows both the right namespace and
    // a status passed through unchanged.
    pid_t quick = pair->spawnInClient(
        {"/bin/sh", "-c", "ip -o link show " + pair->clientInterface() + " && exit 3"},
        dir.file("quick.log"));
    ASSERT_GT(quick, 0);
    EXPECT_EQ(pair->waitSpawned(quick, 10000), 3);
    EXPECT_EQ(pair->waitSpawned(quick, 0), 3) << "a reaped process keeps its status";
    EXPECT_NE(test::readFile(dir.file("quick.log")).find(pair->clientInterface()),
              std::string::npos);

    pid_t slow = pair->spawnInClient({"sleep", "30"}, dir.file("slow.log"));
    ASSERT_GT(slow, 0);
    EXPECT_EQ(pair->waitSpawned(slow, 50), -1);
    // Signal 0 delivers nothing and only asks whether the process id exists. A child that ended
    // but was not reaped would still answer 0.
    EXPECT_EQ(kill(slow, 0), 0);

    pair.reset();
    EXPECT_EQ(kill(slow, 0), -1) << "teardown ends and reaps what it started";
    EXPECT_FALSE(namespaceExists(clientNs));
}

TEST(NetnsPairTest, PairsInOneProcessGetTheirOwnNames) {
    VANTRELL_REQUIRE_ROOT();
    auto first = NetnsPair::create();
    auto second = NetnsPair::create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->serverNamespace(), second->serverNamespace());
    EXPECT_NE(first->clientInterface(), second->clientInterface());
    // A Linux interface name holds at most 15 characters, because IFNAMSIZ, 16, counts the zero
    // byte.
    EXPECT_LE(second->serverInterface().size(), 15u);
    EXPECT_EQ(second->runInClient("ip -o link show " + second->clientInterface()).exitStatus, 0);
}

TEST(NetnsPairTest, LeftoversOfDeadRunsAreRemovedAndLiveOnesKept) {
    VANTRELL_REQUIRE_ROOT();
    // A process id that is certainly gone: a child that ended and was reaped.
    pid_t dead = fork();
    if (dead == 0) {
        _exit(0);
    }
    ASSERT_GT(dead, 0);
    ASSERT_EQ(waitpid(dead, nullptr, 0), dead);
    const std::string stale = "vt" + std::to_string(dead) + "s";
    // The parent of the test process is still running, so its id marks a namespace to keep. With
    // ids 4321 and 900 the names are vt4321s and vt900x.
    const std::string live = "vt" + std::to_string(getppid()) + "x";
    for (const std::string& name : {stale, live}) {
        test::CommandResult added = test::addNamespace(name);
        ASSERT_EQ(added.exitStatus, 0) << name << ": " << added.output;
    }

    auto pair = NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    EXPECT_FALSE(namespaceExists(stale));
    EXPECT_TRUE(namespaceExists(live)) << "its process still runs";
    // create() leaves the live namespace alone, so it has to be deleted here. The stale one is
    // normally gone already, hence the hidden error.
    test::runCommand("ip netns delete " + live + "; ip netns delete " + stale + " 2>/dev/null");
}

}  // namespace
}  // namespace vantrell
