/*
 * Checks what a call of pollServices takes from the services and shows in the window. The tests
 * put announcements, installs, local jobs or drives into m_services, tick by calling pollServices,
 * and compare the rows, the controls and the calls that m_services recorded. Installs and jobs are
 * matched to their rows by MAC address. The disk swap test also waits with events running, because
 * there the window has to notice the change without being polled by hand. Time comes from m_clock,
 * which a test can move forward itself.
 */
#include <arpa/inet.h>

#include <cstdio>

#include "WindowFixture.h"
#include "WindowWait.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class PollingTest : public WindowFixture {
public:
    // Previous choices and a "Previous Install" set, as an earlier run left them.
    void storePreviousRun() {
        // Called before openWindow, so the values are in place whenever the window reads its
        // store.
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setNumber("Previous KeepConfig", 0);
        // Addresses are stored as inet_addr returns them, in network byte order, and are compared
        // with the targets' fields in that same form.
        key.setNumber("Previous Address", inet_addr("192.168.88.2"));
        key.setNumber("Previous NetMask", 24);
        key.setNumber("Previous Gateway", inet_addr("192.168.88.1"));
        key.setNumber("Previous Baud", 115200);
        key.setNumber("Previous Default Config", 0);
        key.setNumber("Previous Script", 1);
        key.setText("Previous ScriptFile", "/tmp/first.rsc");
        Registry sets;
        sets.openSubkey(key, kPackageSetsSubkey);
        // The first entry is the package directory and the rest are file names, so a target
        // restored from this set gets m_packages.path() as packageDir and two packages.
        sets.setTextList("Previous Install", {m_packages.path(), "system.npk", "dhcp.npk"});
        sets.close();
        key.close();
    }
    // The row must exist: topLevelItem returns nullptr for an index past the end.
    QString rowText(int row, int column) { return c().targetList->topLevelItem(row)->text(column); }
    // Stamps the router as seen now on the test clock. A Ready router that stays silent too long
    // is dropped by a later poll.
    Target announced(uint8_t last, const std::string& label) {
        Target t = router(last, label);
        t.lastSeen = m_clock.micros();
        return t;
    }
};

TEST_F(PollingTest, TwoAnnouncementsInOneTickArriveInOrderWithThePreviousChoices) {
    storePreviousRun();
    openWindow();
    Target protectedRouter = announced(1, "second");
    protectedRouter.notProtected = 0;
    // The higher address is announced first, so rows sorted by address would come out the other
    // way round.
    m_services.discovered = {announced(9, "first"), protectedRouter};
    window().pollServices();

    std::vector<const Target*> rows = window().targetList().rowTargets();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->label, "first");
    EXPECT_EQ(rows[1]->label, "second");
    EXPECT_EQ(rowText(0, 1), "02:00:00:00:00:09");
    EXPECT_EQ(rowText(1, 2), "Ready");
    for (const Target* t : rows) {
        EXPECT_EQ(t->packageSetName, "Previous Install");
        EXPECT_EQ(t->packageDir, m_packages.path());
        EXPECT_EQ(t->packages, (std::vector<std::string>{"system.npk", "dhcp.npk"}));
        EXPECT_EQ(t->ipAddress, inet_addr("192.168.88.2"));
        EXPECT_EQ(t->prefixLength, 24u);
        EXPECT_EQ(t->gateway, inet_addr("192.168.88.1"));
        EXPECT_EQ(t->baudRate, 115200u);
        EXPECT_TRUE(t->useScript);
        EXPECT_EQ(t->scriptPath, "/tmp/first.rsc");
    }
    // A protected router can only take its default configuration.
    EXPECT_FALSE(rows[0]->applyDefaultConfig);
    // The stored choice is 0, as row 0 shows, so this tick comes from the protection and not from
    // the previous run.
    EXPECT_TRUE(rows[1]->applyDefaultConfig);
    select(rows[1]->mac);
    EXPECT_TRUE(c().applyDefault->isChecked());
    EXPECT_FALSE(c().applyDefault->isEnabled());
    EXPECT_EQ(c().sets->currentText(), "Previous Install");
    EXPECT_EQ(c().baud->currentText(), "115200");
}

TEST_F(PollingTest, ADoneInstallLeavesTheServiceInTheSameTickAndShowsOk) {
    openWindow();
    Target t = announced(3, "r");
    announceAndSelect(t);
    window().targetList().setStatus(t.mac, {TargetStatus::Installing, 100, 10, "sending"});
    // The row stands at 10 of 100, so the 40 on the progress bar can only come from this entry.
    m_services.installs[t.mac] = {TargetStatus::Installing, 100, 40, "sending a.npk"};
    window().pollServices();
    EXPECT_EQ(c().statusLabel->text(), "sending a.npk");
    EXPECT_EQ(c().progress->value(), 40);
    EXPECT_TRUE(m_services.removedInstalls.empty());

    // In this state the install button serves another purpose: it reads "Reboot", and a click
    // sends a reboot for the row's MAC address instead of starting an install.
    m_services.installs[t.mac] = {TargetStatus::WaitingReboot, 100, 100, "waiting for reboot"};
    window().pollServices();
    EXPECT_TRUE(c().install->isEnabled());
    EXPECT_EQ(c().install->text(), "Reboot");
    c().install->click();
    EXPECT_EQ(m_services.reboots, std::vector<MacAddress>{t.mac});

    m_services.installs[t.mac] = {TargetStatus::Done, 100, 100, "done"};
    window().pollServices();
    // One poll both shows the outcome and takes the install out of the service; no second tick is
    // needed.
    EXPECT_EQ(m_services.removedInstalls, std::vector<MacAddress>{t.mac});
    EXPECT_EQ(rowText(0, 2), "OK");
    // The picture number kept with the row: 1 for this finished router, while the failed drive in
    // the next test still has 3.
    EXPECT_EQ(c().targetList->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 1);
    EXPECT_EQ(static_cast<TargetStatus>(window().targetList().find(t.mac)->status),
              TargetStatus::Done);
    EXPECT_FALSE(c().install->isEnabled());
    EXPECT_EQ(c().install->text(), "Install");
    // Later ticks leave the finished row alone.
    window().pollServices();
    EXPECT_EQ(m_services.removedInstalls.size(), 1u);
}

TEST_F(PollingTest, AFinishedLocalJobLeavesTheRegistryAndAnAbsentOneIsSkipped) {
    Target d = drive(0);
    m_services.drives = {d};
    openWindow();
    // 1 of 10 units done is shown as "Installing 10%". The poll that finds no job must leave this
    // as it is: a missing job is not taken for a finished or failed one.
    window().targetList().setStatus(d.mac, {TargetStatus::Installing, 10, 1, "Formatting"});
    window().pollServices();  // no job known: nothing changes
    EXPECT_EQ(rowText(0, 2), "Installing 10%");
    m_services.localJobs[d.mac] = {TargetStatus::Failed, 10, 1, "Cannot open device"};
    window().pollServices();
    EXPECT_EQ(rowText(0, 2), "Failed");
    EXPECT_EQ(m_services.removedLocalJobs, std::vector<MacAddress>{d.mac});
    // A drive keeps its disk picture.
    EXPECT_EQ(c().targetList->topLevelItem(0)->data(0, Qt::UserRole).toInt(), 3);
}

// Another disk under a drive's name (a stick swapped between two refreshes) is a new drive.
// During a job the job is ended with "Drive was removed", and once it has reported its end the
// row comes back as Ready; an ended row does too, where it would go on showing the old disk's
// outcome and offer nothing to install onto the new one.
TEST_F(PollingTest, AnotherDiskUnderADrivesNameEndsItsJobAndComesBackAsReady) {
    TempDir disks;
    std::string path = disks.file("stick");
    writeFile(path, "first stick");
    // Renaming over the path puts a different file under the same name in one step. Rewriting the
    // old file would keep it the same file, and deleting it first would leave a moment in which
    // the drive seems to be gone.
    auto swapStick = [&](const std::string& text) {
        std::string next = disks.file("next");
        writeFile(next, text);
        ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);
    };
    Target d = drive(0);
    m_services.drives = {d};
    // A plain file plays the stick; this entry ties it to the drive's MAC address.
    m_services.drivePaths[d.mac] = path;
    openWindow();
    window().targetList().setStatus(d.mac, {TargetStatus::Installing, 10, 1, "Formatting"});
    m_services.localJobs[d.mac] = {TargetStatus::Installing, 10, 1, "Formatting"};

    swapStick("second stick");

    // No pollServices call here: the window has to find the swapped disk by itself while events
    // run.
    ASSERT_TRUE(waitWithEvents([&] { return !m_services.cancelledLocalJobs.empty(); }, 5000));
    EXPECT_EQ(m_services.cancelledLocalJobs[0],
              (std::pair<MacAddress, std::string>{d.mac, "Drive was removed"}));
    // Asking for the cancel leaves the row alone. It changes only when the job reports its end,
    // which the next lines supply.
    EXPECT_EQ(rowText(0, 2), "Installing 10%");
    m_services.localJobs[d.mac] = {TargetStatus::Failed, 10, 0, "Drive was removed"};
    window().pollServices();
    EXPECT_EQ(rowText(0, 2), "Failed");
    EXPECT_TRUE(waitWithEvents([&] { return rowText(0, 2) == "Ready"; }, 5000));

    window().targetList().setStatus(d.mac, {TargetStatus::Done, 10, 10, "Installation completed"});
    EXPECT_EQ(rowText(0, 2), "OK");
    swapStick("third stick");
    EXPECT_TRUE(waitWithEvents([&] { return rowText(0, 2) == "Ready"; }, 5000));
    // The drive came back in its own row; the swaps added no second one.
    EXPECT_EQ(window().targetList().size(), 1u);
}

TEST_F(PollingTest, TheBeaconGoesOutOnEveryFourthTick) {
    openWindow();
    std::vector<int> counts;
    for (int tick = 1; tick <= 12; ++tick) {
        window().pollServices();
        counts.push_back(m_services.beacons);
    }
    // The count rises at ticks 4, 8 and 12, so the first three ticks send nothing and twelve ticks
    // send three beacons.
    EXPECT_EQ(counts, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3}));
}

TEST_F(PollingTest, ASilentReadyRouterExpiresAndTheControlsFollow) {
    openWindow();
    announceAndSelect(announced(5, "quiet"));
    EXPECT_TRUE(c().cancel->isEnabled());
    // Only the test clock moves, so the router falls silent without any real waiting.
    m_clock.advance(60'001);
    window().pollServices();
    EXPECT_EQ(window().targetList().size(), 0u);
    // The test does not call refreshControls, so the poll that drops the router must also update
    // the controls.
    EXPECT_FALSE(c().cancel->isEnabled());
}

}  // namespace
}  // namespace vantrell::test
