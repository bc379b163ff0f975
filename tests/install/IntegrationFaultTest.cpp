// Routers that answer wrongly or fall silent, over a real link against the router simulator.

#include "IntegrationFixture.h"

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
        // A router that has every file but never says "WTRM" still ends Done.
        {"--silent-at", "wtrm", TargetStatus::Done, "Installation finished successfully"},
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

}  // namespace
}  // namespace vantrell::test
