// The address plan, the unattended mode and the install record of the window, over fake
// services: what each router row is proposed, which routers start and what is recorded.
#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

#include "WindowFixture.h"
#include "app/AddressText.h"
#include "app/UnattendedInstaller.h"
#include "install/InstallRecord.h"
#include "packages/Version.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

uint32_t ip(const char* text) {
    return *parseDottedQuad(text);
}

class RowOfRoutersTest : public WindowFixture {
public:
    void SetUp() override { addPackage("system.npk", "system", parseVersion("7.1")); }

    QCheckBox* box(int id) { return window().findChild<QCheckBox*>(QString::number(id)); }

    Target& announce(uint8_t n, const char* installer = "7.15") {
        Target record = router(n, "router-" + std::to_string(n));
        record.minVersion = parseVersion("7.1");
        record.installerVersion = parseVersion(installer);
        record.lastSeen = m_clock.micros();
        m_services.discovered.push_back(record);
        window().pollServices();
        return *window().targetList().find(record.mac);
    }

    // Selects the router with the system package ticked and the fields as typed.
    void setUp(Target& t, const char* address, const char* prefix, const char* gateway) {
        select(t.mac);
        t.packageDir = m_packages.path();
        t.packages = {"system.npk"};
        window().refreshControls();
        window().refreshPackageMarks();
        c().address->setText(address);
        c().prefix->setText(prefix);
        c().gateway->setText(gateway);
    }

    void finish(const Target& t, TargetStatus status, const std::string& text) {
        m_services.installs[t.mac] = {status, 0, 0, text};
        window().pollServices();
    }

    static void storeMaxRouters(uint32_t count) {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setNumber("Max Routers", count);
        key.close();
    }

    // The Address column of mac's row.
    std::string addressColumn(const MacAddress& mac) {
        long row = window().targetList().rowOf(mac);
        return c().targetList->topLevelItem(static_cast<int>(row))->text(3).toStdString();
    }

    std::string counts() {
        return window().findChild<QLabel*>(QString::number(kRowCountsId))->text().toStdString();
    }

    // Installs the router on show, answering every box with answer; the boxes shown.
    std::vector<BoxSeen> install(QMessageBox::StandardButton answer) {
        std::vector<BoxSeen> boxes;
        ModalHandler handler(answerBoxes(boxes, answer));
        handler.repeat();
        c().install->click();
        return boxes;
    }

    std::string addressOf(const MacAddress& mac) {
        const Target* t = window().targetList().find(mac);
        return dottedQuad(t->ipAddress) + "/" + std::to_string(t->prefixLength) + " " +
               dottedQuad(t->gateway);
    }
};

TEST_F(RowOfRoutersTest, ReadyRowsAreProposedTheNextAddressesAndTypedOnesStay) {
    openWindow();
    Target& r1 = announce(1);
    MacAddress m2 = announce(2).mac;
    MacAddress m3 = announce(3).mac;
    setUp(r1, "192.168.88.10", "24", "192.168.88.1");
    box(kNextAddressId)->click();
    c().install->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    // Each Ready row the address it gets when the rows are installed in their order.
    EXPECT_EQ(addressOf(m2), "192.168.88.11/24 192.168.88.1");
    EXPECT_EQ(addressOf(m3), "192.168.88.12/24 192.168.88.1");

    // The operator types another address for router 3, and installs router 2 next.
    select(m3);
    EXPECT_EQ(c().address->text(), "192.168.88.12");
    c().address->setText("192.168.88.30");
    setUp(*window().targetList().find(m2), "192.168.88.11", "24", "192.168.88.1");
    c().install->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(m_services.startedInstalls[1].ipAddress, ip("192.168.88.11"));
    EXPECT_EQ(addressOf(m3), "192.168.88.30/24 192.168.88.1") << "what was typed went";
    // A router found later is proposed the next address not handed out.
    MacAddress m4 = announce(4).mac;
    window().pollServices();
    EXPECT_EQ(addressOf(m4), "192.168.88.12/24 192.168.88.1");

    // An address typed for router 3 that router 2 got is asked about; No leaves router 3
    // Ready.
    setUp(*window().targetList().find(m3), "192.168.88.11", "24", "192.168.88.1");
    std::vector<BoxSeen> boxes;
    {
        ModalHandler handler(answerBoxes(boxes, QMessageBox::No));
        c().install->click();
    }
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Warning");
    EXPECT_TRUE(
        boxes[0].text.startsWith("192.168.88.11 was given to router-2 (02:00:00:00:00:02) at "))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith(". Give it to this router too?"));
    EXPECT_EQ(m_services.startedInstalls.size(), 2u);
    c().address->setText("192.168.88.30");

    // Ticked again, the box starts a new plan from the next install.
    box(kNextAddressId)->click();
    box(kNextAddressId)->click();
    setUp(*window().targetList().find(m4), "10.0.0.5", "8", "");
    c().install->click();
    window().pollServices();
    EXPECT_EQ(addressOf(m3), "192.168.88.30/24 192.168.88.1");
    MacAddress m5 = announce(5).mac;
    window().pollServices();
    EXPECT_EQ(addressOf(m5), "10.0.0.6/8 0.0.0.0");
}

TEST_F(RowOfRoutersTest, UnattendedInstallsReadyRoutersWithinTheCapAndRecordsEach) {
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setNumber("Max Routers", 1);
        key.close();
    }
    m_services.drives.push_back(drive(9));
    openWindow();
    Target& r1 = announce(1);
    MacAddress m1 = r1.mac;
    MacAddress m2 = announce(2, "6.49").mac;  // an installer too old for the board
    MacAddress m3 = announce(3).mac;
    MacAddress m4 = announce(4).mac;
    setUp(r1, "192.168.88.253", "24", "");
    box(kNextAddressId)->click();
    box(kInstallEveryReadyId)->click();
    // The router on show goes first, as Install would have it; the cap holds the others.
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    EXPECT_EQ(m_services.startedInstalls[0].mac, m1);
    window().pollServices();
    EXPECT_EQ(m_services.startedInstalls.size(), 1u);

    // Its reboot goes out once, without a click.
    finish(r1, TargetStatus::WaitingReboot, "Done");
    window().pollServices();
    EXPECT_EQ(m_services.reboots, std::vector<MacAddress>{m1});
    finish(r1, TargetStatus::Done, "Installation finished successfully");

    // Router 2 is refused and stays Ready; router 3 takes its place with the next address and
    // the choices of the last install.
    ASSERT_EQ(m_services.startedInstalls.size(), 2u);
    const Target& job = m_services.startedInstalls[1];
    EXPECT_EQ(job.mac, m3);
    EXPECT_EQ(job.ipAddress, ip("192.168.88.254"));
    EXPECT_EQ(job.prefixLength, 24u);
    EXPECT_EQ(job.packages, std::vector<std::string>{"system.npk"});
    EXPECT_EQ(window().targetList().find(m2)->status, uint32_t(TargetStatus::Ready));
    EXPECT_TRUE(m_log.containsPrefix(
        "not installed: 02:00:00:00:00:02 router-2: vantrell version 6.49 is too old"));

    // Past the subnet: router 4 is refused with the plan's text; the drive is never started.
    finish(*window().targetList().find(m3), TargetStatus::Failed,
           "Installation failed: bad router response");
    EXPECT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(window().targetList().find(m4)->status, uint32_t(TargetStatus::Ready));
    // Its row is proposed no address rather than one another router got.
    EXPECT_EQ(window().targetList().find(m4)->ipAddress, 0u);
    EXPECT_EQ(c().statusText->text().toStdString(),
              "02:00:00:00:00:04 router-4: The address plan has run past 192.168.88.0/24: no "
              "address is left for the next router");
    EXPECT_TRUE(m_services.startedLocalJobs.empty());

    // Both ends are in the record, in the order they finished.
    InstallRecordFile record(defaultRecordPath());
    InstallRecordFile::Reading reading;
    std::string error;
    ASSERT_TRUE(record.read(reading, error)) << error;
    ASSERT_EQ(reading.entries.size(), 2u);
    EXPECT_EQ(reading.entries[0].mac, m1);
    EXPECT_EQ(reading.entries[0].status, uint32_t(TargetStatus::Done));
    EXPECT_EQ(reading.entries[0].ipAddress, ip("192.168.88.253"));
    EXPECT_EQ(reading.entries[1].mac, m3);
    EXPECT_EQ(reading.entries[1].statusText, "Installation failed: bad router response");
    ASSERT_EQ(reading.entries[1].packages.size(), 1u);
    EXPECT_EQ(reading.entries[1].packages[0].sha256.size(), 64u);
}

TEST_F(RowOfRoutersTest, UnattendedInstallsOrderTheirOwnSelectionAndLeaveTheListAsShown) {
    addPackage("app.npk", "app", parseVersion("7.1"), {{"system", parseVersion("7.0"), 0}});
    addPackage("old-system.npk", "system", parseVersion("7.0"));
    TempDir otherDirectory;
    PackageFileWriter()
        .packagePart("extra", parseVersion("7.1"))
        .writeTo(otherDirectory.file("extra.npk"));
    m_services.drives.push_back(drive(9));
    openWindow();
    const MacAddress driveMac = drive(9).mac;
    auto showDrive = [&](const std::string& directory, std::vector<std::string> packages) {
        select(driveMac);
        Target* shown = window().targetList().find(driveMac);
        shown->packageDir = directory;
        shown->packages = std::move(packages);
        window().refreshControls();
        window().refreshPackageMarks();
    };
    auto imageOf = [&](const std::string& file) {
        PackageCatalogue& catalogue = window().catalogue();
        return catalogue.rowImage(catalogue.findByFileName(file));
    };

    // Router 1 is installed by hand with app and the system it needs: "Previous Install".
    Target& r1 = announce(1);
    setUp(r1, "192.168.88.10", "24", "");
    r1.packages = {"app.npk", "system.npk"};
    window().refreshPackageMarks();
    c().install->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    EXPECT_EQ(m_services.startedInstalls[0].packages,
              (std::vector<std::string>{"system.npk", "app.npk"}));

    // The drive on show has the other system ticked. Router 2 is installed unattended with
    // router 1's selection, in its order, and nothing of the drive's.
    MacAddress m2 = announce(2).mac;
    showDrive(m_packages.path(), {"old-system.npk"});
    box(kInstallEveryReadyId)->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(m_services.startedInstalls[1].mac, m2);
    EXPECT_EQ(m_services.startedInstalls[1].packages,
              (std::vector<std::string>{"system.npk", "app.npk"}));
    EXPECT_EQ(imageOf("old-system.npk"), RowImage::Selected);
    EXPECT_EQ(imageOf("system.npk"), RowImage::NotSelected);

    // The drive on show is in another directory; router 3 is refused. The list still shows
    // the drive's directory and ticks, so a click there stays within that directory.
    box(kInstallEveryReadyId)->click();
    showDrive(otherDirectory.path(), {"extra.npk"});
    MacAddress m3 = announce(3, "6.49").mac;
    box(kInstallEveryReadyId)->click();
    EXPECT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(window().targetList().find(m3)->status, uint32_t(TargetStatus::Ready));
    EXPECT_EQ(c().statusText->text().toStdString(),
              "02:00:00:00:00:03 router-3: vantrell version 6.49 is too old board supports "
              "versions from 7.1");
    EXPECT_EQ(window().catalogue().directory(), otherDirectory.path());
    ASSERT_EQ(window().catalogue().packageCount(), 1);
    EXPECT_EQ(imageOf("extra.npk"), RowImage::Selected);
}

TEST_F(RowOfRoutersTest, ThePlanGoesOnAfterTheHighestAddressGivenWhateverTheOrderOfTheBoxes) {
    storeMaxRouters(1);
    openWindow();
    // Router 1 installed by hand before either box; the plan, ticked later, goes on after it.
    Target& r1 = announce(1);
    MacAddress m1 = r1.mac;
    setUp(r1, "192.168.88.101", "24", "192.168.88.1");
    c().install->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    MacAddress m2 = announce(2).mac;
    MacAddress m3 = announce(3).mac;
    box(kNextAddressId)->click();
    EXPECT_EQ(addressOf(m2), "192.168.88.102/24 192.168.88.1");
    EXPECT_EQ(addressOf(m3), "192.168.88.103/24 192.168.88.1");
    EXPECT_EQ(addressColumn(m3), "192.168.88.103/24");
    EXPECT_EQ(addressColumn(m1), "192.168.88.101/24");

    // "Install every Ready router" ticked first, the plan after it: the router that starts once
    // it is ticked gets the address after the highest given, not the last one again.
    box(kNextAddressId)->click();
    finish(r1, TargetStatus::Done, "Installation finished successfully");
    select(m2);
    window().refreshControls();
    c().address->setText("192.168.88.120");
    box(kInstallEveryReadyId)->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(m_services.startedInstalls[1].ipAddress, ip("192.168.88.120"));
    box(kNextAddressId)->click();
    finish(*window().targetList().find(m2), TargetStatus::Done,
           "Installation finished successfully");
    ASSERT_EQ(m_services.startedInstalls.size(), 3u);
    EXPECT_EQ(m_services.startedInstalls[2].mac, m3);
    EXPECT_EQ(m_services.startedInstalls[2].ipAddress, ip("192.168.88.121"));
    EXPECT_EQ(m_services.startedInstalls[2].prefixLength, 24u);
    EXPECT_EQ(m_services.startedInstalls[2].gateway, ip("192.168.88.1"));
}

TEST_F(RowOfRoutersTest, AnAddressAnotherRouterGotIsAskedAboutAndRefusedUnattended) {
    // Yesterday's record: 192.168.88.50 went to another router.
    InstallRecordEntry yesterday;
    yesterday.mac = *MacAddress::parse("02:00:00:00:00:99");
    yesterday.label = "old-99";
    yesterday.ipAddress = ip("192.168.88.50");
    yesterday.prefixLength = 24;
    yesterday.status = static_cast<uint32_t>(TargetStatus::Done);
    yesterday.startedMillis = 1767225600000;  // 2026-01-01
    std::string error;
    ASSERT_TRUE(InstallRecordFile(defaultRecordPath()).append(recordLine(yesterday), error))
        << error;
    openWindow();

    // The record's router is named; No leaves the router Ready, Yes installs it.
    Target& r1 = announce(1);
    MacAddress m1 = r1.mac;
    setUp(r1, "192.168.88.50", "24", "");
    std::vector<BoxSeen> boxes = install(QMessageBox::No);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Warning");
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No);
    EXPECT_TRUE(
        boxes[0].text.startsWith("192.168.88.50 was given to old-99 (02:00:00:00:00:99) at 2026-"))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(m_services.startedInstalls.empty());
    EXPECT_EQ(install(QMessageBox::Yes).size(), 1u);
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);

    // Router 1's address again for router 2: this run's router is named. "Yes to all" lets it
    // go to router 3 as well without a question.
    Target& r2 = announce(2);
    setUp(r2, "192.168.88.50", "24", "");
    boxes = install(QMessageBox::YesToAll);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(
        boxes[0].text.startsWith("192.168.88.50 was given to router-1 (02:00:00:00:00:01) at "))
        << boxes[0].text.toStdString();
    Target& r3 = announce(3);
    setUp(r3, "192.168.88.50", "24", "");
    EXPECT_TRUE(install(QMessageBox::No).empty());
    EXPECT_EQ(m_services.startedInstalls.size(), 3u);
    // A router that comes back to its own address is not asked.
    finish(*window().targetList().find(m1), TargetStatus::Done,
           "Installation finished successfully");
    m_services.installs.erase(m1);
    Target again = router(1, "router-1");
    again.minVersion = parseVersion("7.1");
    again.installerVersion = parseVersion("7.15");
    again.lastSeen = m_clock.micros();
    m_services.discovered.push_back(again);
    window().pollServices();
    setUp(*window().targetList().find(m1), "192.168.88.50", "24", "");
    EXPECT_TRUE(install(QMessageBox::No).empty());
    EXPECT_EQ(m_services.startedInstalls.size(), 4u);

    // Unattended with the plan, a router whose address stands in the record for another
    // router is refused, with the reason on its row.
    yesterday.ipAddress = ip("10.5.0.2");
    ASSERT_TRUE(InstallRecordFile(defaultRecordPath()).append(recordLine(yesterday), error));
    closeWindow();
    m_services.startedInstalls.clear();
    m_services.installs.clear();
    openWindow();
    Target& r4 = announce(4);
    MacAddress m5 = announce(5).mac;
    setUp(r4, "10.5.0.1", "24", "");
    box(kNextAddressId)->click();
    box(kInstallEveryReadyId)->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    EXPECT_EQ(window().targetList().find(m5)->status, uint32_t(TargetStatus::Ready));
    EXPECT_TRUE(addressColumn(m5).starts_with(
        "not installed: 10.5.0.2 was given to old-99 (02:00:00:00:00:99) at 2026-"))
        << addressColumn(m5);
}

TEST_F(RowOfRoutersTest, ThePlanKeepsTheGatewayItStartedWithAndAFarGatewayIsRefused) {
    openWindow();
    Target& r1 = announce(1);
    setUp(r1, "10.0.0.5", "16", "10.0.0.1");
    box(kNextAddressId)->click();
    c().install->click();
    // Router 2 installed by hand with a gateway of its own: the plan's stays.
    Target& r2 = announce(2);
    MacAddress m3 = announce(3).mac;
    setUp(r2, "10.0.0.6", "16", "10.0.0.254");
    c().install->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(addressOf(m3), "10.0.0.7/16 10.0.0.1");

    // A gateway outside the router's subnet is refused with a box that says why.
    setUp(*window().targetList().find(m3), "10.0.0.7", "16", "192.168.88.1");
    std::vector<BoxSeen> boxes = install(QMessageBox::Ok);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text,
              "The gateway 192.168.88.1 is outside the router's subnet 10.0.0.0/16 (address "
              "10.0.0.7/16): the router could not reach it");
    EXPECT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(window().targetList().find(m3)->status, uint32_t(TargetStatus::Ready));
}

TEST_F(RowOfRoutersTest, CountsAddressesMaxRoutersAndASummaryWhenTheRunEnds) {
    storeMaxRouters(3);
    openWindow();
    auto* maxRouters = window().findChild<QSpinBox*>(QString::number(kMaxRoutersId));
    ASSERT_NE(maxRouters, nullptr);
    EXPECT_EQ(maxRouters->value(), 3);
    EXPECT_EQ(c().targetList->headerItem()->text(3), "Address");
    EXPECT_EQ(counts(), "Ready 0, Installing 0, OK 0, Failed 0");

    Target& r1 = announce(1);
    MacAddress m1 = r1.mac;
    MacAddress m2 = announce(2).mac;
    MacAddress m3 = announce(3).mac;
    setUp(r1, "192.168.88.10", "24", "");
    // One at a time, from the control; the setting follows it.
    maxRouters->setValue(1);
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        EXPECT_EQ(key.getNumber("Max Routers", 0), 1u);
        key.close();
    }
    box(kNextAddressId)->click();
    box(kInstallEveryReadyId)->click();
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    EXPECT_EQ(counts(), "Ready 2, Installing 1, OK 0, Failed 0");
    EXPECT_EQ(addressColumn(m1), "192.168.88.10/24");
    EXPECT_EQ(addressColumn(m2), "192.168.88.11/24");

    finish(r1, TargetStatus::Done, "Installation finished successfully");
    ASSERT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(counts(), "Ready 1, Installing 1, OK 1, Failed 0");
    // No summary while a router still installs.
    EXPECT_FALSE(c().statusText->text().startsWith("Run finished"));
    finish(*window().targetList().find(m2), TargetStatus::Failed,
           "Installation failed: bad router response");
    finish(*window().targetList().find(m3), TargetStatus::Done,
           "Installation finished successfully");
    EXPECT_EQ(counts(), "Ready 0, Installing 0, OK 2, Failed 1");
    EXPECT_EQ(addressColumn(m3), "192.168.88.12/24");
    EXPECT_EQ(c().statusText->text().toStdString(),
              "Run finished: 2 OK, 1 failed; addresses handed out: 192.168.88.10-192.168.88.12; "
              "install record: " +
                  defaultRecordPath());
    EXPECT_TRUE(m_log.containsPrefix("Run finished: 2 OK, 1 failed"));
}

}  // namespace
}  // namespace vantrell::test
