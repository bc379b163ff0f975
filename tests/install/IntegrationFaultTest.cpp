// Routers that answer wrongly or fall silent, over a real link against the router simulator.

#include "IntegrationFixture.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

class IntegrationFaultTest : public IntegrationFixture {};

struct FaultCase {
    const char* option;
    const char* step;
    TargetStatus status;
    const char* statusText;
};

TEST_F(IntegrationFaultTest, WrongKeywordOrSilenceEndsTheInstallAsItShould) {
    startService();
    writePackage("a.npk", randomBytes(4000, 9));
    const FaultCase cases[] = {
        {"--wrong-keyword", "yack", TargetStatus::Failed,
         "Installation failed: bad router response"},
        {"--wrong-keyword", "strt", TargetStatus::Failed,
         "Installation failed: bad router response"},
        {"--wrong-keyword", "retr:3", TargetStatus::Failed,
         "Installation failed: bad router response"},
        {"--wrong-keyword", "wtrm", TargetStatus::Failed,
         "Installation failed: bad router response"},
        // Silent after the offer (60 s), while preparing the disk (24 h), mid-transfer (30 s).
        {"--silent-at", "yack", TargetStatus::Failed,
         "Installation failed: No response from router, timeout"},
        {"--silent-at", "strt", TargetStatus::Failed,
         "Installation failed: No response from router, timeout"},
        {"--silent-at", "retr:2", TargetStatus::Failed,
         "Installation failed: No response from router, timeout"},
        // A router that never says "WTRM" has not confirmed the files: it may still be
        // waiting for the end of them.
        {"--silent-at", "wtrm", TargetStatus::Failed,
         "Installation failed: No response from router, timeout"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::string(c.option) + " " + c.step);
        startSimulator({c.option, c.step});
        std::map<MacAddress, InstallProgress> final =
            drive(1, [&](const Target& announced) { return routerJob(announced, {"a.npk"}); });
        ASSERT_EQ(final.size(), 1u);
        const InstallProgress& p = final.begin()->second;
        EXPECT_EQ(p.status, c.status);
        EXPECT_EQ(p.statusText, c.statusText);
        EXPECT_EQ(p.progressDone, c.status == TargetStatus::Done ? 4000u : 0u);
        nlohmann::json router = summary()["routers"][0];
        std::string message = std::string(c.step).substr(0, 4);
        EXPECT_NE(router["outcome"].get<std::string>().find(message), std::string::npos)
            << router["outcome"];
    }
}

TEST_F(IntegrationFaultTest, ALostDatagramAtTheEndStillEndsWithTheRouterRebooted) {
    // The reboot command is asked for as soon as the install waits for it; the router gives up
    // soon when nothing it can take arrives.
    startService();
    writePackage("a.npk", randomBytes(3000, 4));
    for (const char* lost : {"files-end", "wtrm", "term"}) {
        SCOPED_TRACE(lost);
        startSimulator({"--lose-first", lost, "--give-up-ms", "3000"});
        std::map<MacAddress, InstallProgress> final =
            drive(1, [&](const Target& announced) { return routerJob(announced, {"a.npk"}); });
        ASSERT_EQ(final.size(), 1u);
        nlohmann::json router = summary()["routers"][0];
        EXPECT_EQ(router["lostOnPurpose"], 1);
        EXPECT_EQ(router["outcome"], "rebooted");
        EXPECT_EQ(router["term"], "TERM\nInstallation successful\n");
        EXPECT_EQ(final.begin()->second.status, TargetStatus::Done);
        EXPECT_EQ(final.begin()->second.statusText, "Installation finished successfully");
    }
}

TEST_F(IntegrationFaultTest, ARouterThatNoLongerHearsUsFailsThoughItKeepsRepeating) {
    // Mid-transfer the router stops hearing the system and repeats its request far longer
    // than the transfer's 30 s; the clock jumps 20 s twice with repeats in between.
    startService();
    writePackage("a.npk", randomBytes(20000, 5));
    startSimulator({"--deaf-at", "retr:3", "--give-up-ms", "600000", "--max-seconds", "30"});
    std::optional<Target> announced;
    ASSERT_TRUE(
        waitUntil([&] { return (announced = service->takeDiscovered()).has_value(); }, 20000));
    service->startInstall(routerJob(*announced, {"a.npk"}));
    ASSERT_TRUE(waitUntil(
        [&] { return service->queryProgress(announced->mac).progressDone >= 1452; }, 20000));
    for (int jump = 0; jump < 2; ++jump) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // repeats arrive
        clock.jump(20000);
    }
    EXPECT_TRUE(waitUntil(
        [&] { return service->queryProgress(announced->mac).status == TargetStatus::Failed; },
        5000));
    InstallProgress p = service->queryProgress(announced->mac);
    EXPECT_EQ(p.status, TargetStatus::Failed);
    EXPECT_EQ(p.statusText, "Installation failed: No response from router, timeout");
}

TEST_F(IntegrationFaultTest, ARouterThatNeverTakesTheRebootCommandFailsInsteadOfEndingOk) {
    // The router says "WTRM", then hears nothing more and repeats it; each repeat is answered
    // with the reboot command again. The clock moves a second at a time, so the repeats keep
    // coming within every 3 s until the wait for the reboot is over.
    startService();
    writePackage("a.npk", randomBytes(3000, 6));
    startSimulator({"--deaf-at", "wtrm", "--give-up-ms", "8000", "--max-seconds", "30"});
    std::optional<Target> announced;
    ASSERT_TRUE(
        waitUntil([&] { return (announced = service->takeDiscovered()).has_value(); }, 20000));
    const MacAddress mac = announced->mac;
    service->startInstall(routerJob(*announced, {"a.npk"}));
    ASSERT_TRUE(waitUntil(
        [&] { return service->queryProgress(mac).status == TargetStatus::WaitingReboot; }, 20000));
    service->sendReboot(mac);
    for (int second = 0; second < 40; ++second) {
        TargetStatus status = service->queryProgress(mac).status;
        if (status == TargetStatus::Done || status == TargetStatus::Failed) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(150));  // repeats arrive
        clock.jump(1000);
    }
    InstallProgress p = service->queryProgress(mac);
    EXPECT_EQ(p.status, TargetStatus::Failed);
    EXPECT_EQ(p.statusText, "Installation failed: router did not take the reboot command");
    nlohmann::json router = summary()["routers"][0];
    EXPECT_EQ(router["outcome"], "gave up: no answer");
    EXPECT_EQ(router["term"], "");
}

}  // namespace
}  // namespace vantrell::test
