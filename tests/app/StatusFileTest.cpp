// The window's part of the station's status page: its rows in its status file.

#include <unistd.h>

#include <filesystem>

#include "WindowFixture.h"
#include "install/StationStatus.h"

namespace vantrell::test {
namespace {

class StatusFileTest : public WindowFixture {
protected:
    std::string statusFile() const {
        return m_runtime.path() + "/vantrell-status/installer-" + std::to_string(getpid()) +
               ".json";
    }
    std::optional<InstallerStatus> published() const {
        return parseInstallerJson(readFile(statusFile()));
    }
};

TEST_F(StatusFileTest, TheWindowPublishesItsRowsAndTheirProgressAndTakesTheFileWithIt) {
    openWindow();
    Target announced = router(1, "first");
    announced.lastSeen = m_clock.micros();
    m_services.discovered = {announced};
    window().pollServices();
    std::optional<InstallerStatus> status = published();
    ASSERT_TRUE(status) << statusFile();
    EXPECT_EQ(status->program, "vantrell");
    ASSERT_EQ(status->rows.size(), 1u);
    EXPECT_EQ(status->rows[0].label, "first");
    EXPECT_EQ(status->rows[0].progress.status, TargetStatus::Ready);
    EXPECT_EQ(status->counts, (StatusCounts{1, 0, 0, 0}));

    // An install under way shows its percentage at the next look.
    InstallProgress installing;
    installing.status = TargetStatus::Installing;
    installing.progressTotal = 1000;
    installing.progressDone = 400;
    installing.statusText = "Transferring: system.npk";
    window().targetList().setStatus(announced.mac, installing);
    m_services.installs[announced.mac] = installing;
    m_clock.advance(250);
    window().pollServices();
    status = published();
    ASSERT_TRUE(status);
    ASSERT_EQ(status->rows.size(), 1u);
    EXPECT_EQ(status->rows[0].progress.status, TargetStatus::Installing);
    EXPECT_EQ(status->rows[0].progress.progressDone, 400u);
    EXPECT_EQ(status->rows[0].progress.statusText, "Transferring: system.npk");
    EXPECT_EQ(status->counts, (StatusCounts{0, 1, 0, 0}));

    // A window that goes takes its file along: the page no longer lists it.
    openWindow();
    EXPECT_FALSE(std::filesystem::exists(statusFile()));
}

}  // namespace
}  // namespace vantrell::test
