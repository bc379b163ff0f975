// Other hosts on the segment: forged datagrams under a router's address and a second
// installer, against the router simulator over a real link.

#include <signal.h>

#include "IntegrationFixture.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

const char* kRouterMac = "02:52:53:00:00:01";

class IntegrationHostileTest : public IntegrationFixture {
protected:
    // The simulator as a stranger on the segment (--forge or --rival); its exit status.
    pid_t startStranger(const std::vector<std::string>& extra, const std::string& name) {
        std::vector<std::string> argv = {simulatorPath(), "--interface", pair->clientInterface()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return pair->spawnInClient(argv, dir.file(name + ".log"));
    }

    // The first announcement's install; fails the test when none comes.
    MacAddress startFirstInstall(const std::vector<std::string>& packages) {
        std::optional<Target> announced;
        EXPECT_TRUE(
            waitUntil([&] { return (announced = service->takeDiscovered()).has_value(); }, 20000));
        if (!announced) {
            return MacAddress{};
        }
        service->startInstall(routerJob(*announced, packages));
        return announced->mac;
    }

    // Sends the reboot command once the router waits for it; the final progress.
    InstallProgress finish(const MacAddress& mac) {
        bool rebootSent = false;
        waitUntil(
            [&] {
                InstallProgress p = service->queryProgress(mac);
                if (p.status == TargetStatus::WaitingReboot && !rebootSent) {
                    service->sendReboot(mac);
                    rebootSent = true;
                }
                return p.status == TargetStatus::Done || p.status == TargetStatus::Failed;
            },
            20000);
        return service->queryProgress(mac);
    }
};

TEST_F(IntegrationHostileTest, BroadcastsThatAreNoAnnouncementLeaveTheInstallAlone) {
    startService();
    writePackage("a.npk", randomBytes(5000, 3));
    LogCapture log;
    startSimulator({"--prepare-ms", "1500"});
    MacAddress mac = startFirstInstall({"a.npk"});
    ASSERT_TRUE(waitUntil(
        [&] { return service->queryProgress(mac).statusText == "Formatting harddrive..."; },
        10000));
    for (const char* payload : {"RETR\\n", "WTRM", "STRT"}) {
        pid_t forger = startStranger({"--mac", kRouterMac, "--forge", payload}, "forger");
        EXPECT_EQ(pair->waitSpawned(forger, 10000), 0);
    }
    EXPECT_TRUE(waitUntil([&] { return service->strayBroadcastsDropped() == 3; }, 5000));
    InstallProgress p = finish(mac);
    EXPECT_EQ(p.status, TargetStatus::Done);
    EXPECT_EQ(p.statusText, "Installation finished successfully");
    EXPECT_TRUE(log.contains("* broadcasts that are no announcement dropped: 1"));
    EXPECT_EQ(summary()["routers"][0]["outcome"], "rebooted");
}

TEST_F(IntegrationHostileTest, ForgedDatagramsReachTheLogEscapedShortAndFolded) {
    // 2,000 datagrams under the router's address to this installer, each with terminal
    // escapes and acknowledging a datagram never sent, while the router prepares its disk.
    startService();
    writePackage("a.npk", randomBytes(5000, 4));
    LogCapture log;
    startSimulator({"--prepare-ms", "2500"});
    MacAddress mac = startFirstInstall({"a.npk"});
    ASSERT_TRUE(waitUntil(
        [&] { return service->queryProgress(mac).statusText == "Formatting harddrive..."; },
        10000));
    std::string payload = "\\x1b[2J\\x1b]0;owned\\x07" + std::string(500, 'A');
    pid_t forger =
        startStranger({"--mac", kRouterMac, "--forge-to", kOwnMac.toString(), "--forge-ack",
                       "60000", "--forge-count", "2000", "--forge", payload},
                      "forger");
    EXPECT_EQ(pair->waitSpawned(forger, 20000), 0);
    InstallProgress p = finish(mac);
    EXPECT_EQ(p.status, TargetStatus::Done);
    EXPECT_EQ(summary()["routers"][0]["outcome"], "rebooted");

    const std::string shown =
        "Data: \\x1B[2J\\x1B]0;owned\\x07" + std::string(50, 'A') + "... (514 bytes)";
    size_t bytes = 0;
    size_t rawLines = 0;
    size_t dataLines = 0;
    size_t otherData = 0;
    bool folded = false;
    for (const std::string& line : log.lines()) {
        bytes += line.size() + 1;
        rawLines += line.find_first_of("\x1b\x07") != std::string::npos ? 1 : 0;
        if (line.rfind("Data: ", 0) == 0) {
            ++dataLines;
            otherData += line != shown ? 1 : 0;
        }
        folded = folded || (line.rfind("bad packet received from " + std::string(kRouterMac) + ": ",
                                       0) == 0 &&
                            line.find(" more in the last second") != std::string::npos);
    }
    EXPECT_EQ(rawLines, 0u);
    EXPECT_EQ(otherData, 0u);
    EXPECT_GE(dataLines, 1u);
    EXPECT_LT(dataLines, 20u);  // one a second at most
    EXPECT_TRUE(folded);
    EXPECT_LT(bytes, 20000u);
}

TEST_F(IntegrationHostileTest, ARouterServedByAnotherInstallerFailsSayingSo) {
    // The other installer offers first; ours offers a little later, once the router has taken
    // the other's offer and prepares its disk.
    const std::string rival = "02:99:00:00:00:07";
    startService();
    writePackage("a.npk", randomBytes(5000, 5));
    LogCapture log;
    pid_t other = startStranger({"--rival", rival, "--max-seconds", "20"}, "rival");
    startSimulator({"--prepare-ms", "1500"});
    std::optional<Target> announced;
    ASSERT_TRUE(
        waitUntil([&] { return (announced = service->takeDiscovered()).has_value(); }, 20000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    service->startInstall(routerJob(*announced, {"a.npk"}));
    const std::string reason = "another installer, " + rival + ", is installing this router";
    EXPECT_TRUE(waitUntil(
        [&] { return service->queryProgress(announced->mac).status == TargetStatus::Failed; },
        10000));
    InstallProgress p = service->queryProgress(announced->mac);
    EXPECT_EQ(p.statusText, "Installation failed: " + reason);
    nlohmann::json router = summary()["routers"][0];
    EXPECT_EQ(router["outcome"], "rebooted");  // by the other installer
    EXPECT_EQ(router["files"].size(), 0u);
    std::vector<std::string> lines = log.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "fail: " + reason), 1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.rfind("bad packet received", 0) == 0;
                            }),
              0);
    kill(other, SIGTERM);
    EXPECT_EQ(pair->waitSpawned(other, 5000), 0);
}

}  // namespace
}  // namespace vantrell::test
