/*
 * Tests what a press on Install or Cancel does for routers and drives, from the checks and
 * questions before the start to the state of the row afterwards. A test lists a target, types into
 * the address fields, and lets install() put the packages into the target, refresh the window and
 * click. Boxes are answered by a handler that also records them, and the fake services record the
 * jobs they are given. A test then compares three things: the boxes seen, the jobs recorded and
 * the target's status. The fields must be typed before install(), which carries their texts over
 * its refresh.
 */
#include <arpa/inet.h>
#include <sys/stat.h>

#include "WindowFixture.h"
#include "app/AddressText.h"
#include "install/InstallerService.h"
#include "packages/Version.h"

namespace vantrell::test {
namespace {

// Holds the package files and the steps the tests share. The helpers that click return the boxes
// seen in the order they came, so an empty result means that the press asked and refused nothing.
class InstallActionTest : public WindowFixture {
public:
    void SetUp() override {
        // Two files carry the package name system, one at 7.1 and one at 6.48, so a test can pick
        // a base package on either side of a board's minimum. The file old.npk is just as old
        // under another name, and dhcp depends on system, which the test of the package order
        // needs.
        addPackage("system.npk", "system", parseVersion("7.1"));
        addPackage("dhcp.npk", "dhcp", parseVersion("7.1"), {{"system", 0, 0xFFFFFFFF}});
        addPackage("old.npk", "old", parseVersion("6.48"));
        addPackage("oldsystem.npk", "system", parseVersion("6.48"));
    }
    // The first version is the lowest the board takes, the second that of the installer itself.
    // With the defaults 7.15 is above 7.1, so the installer check passes and a test reaches the
    // checks behind it.
    Target routerNeeding(const char* minimum, const char* installer = "7.15") {
        Target t = router(1);
        t.minVersion = parseVersion(minimum);
        t.installerVersion = parseVersion(installer);
        t.arch = 0;
        return t;
    }
    // Selects the target with packages ticked, the fields typed, and presses Install,
    // answering every box with answer.
    std::vector<BoxSeen> install(Target& t, std::vector<std::string> packages,
                                 QMessageBox::StandardButton answer = QMessageBox::Yes) {
        // The choice goes straight into the target, and the refresh below brings the package marks
        // in line with it before the click.
        t.packageDir = m_packages.path();
        t.packages = std::move(packages);
        // The refresh shows the target's own values; the operator's typing comes after it.
        QString address = c().address->text();
        QString prefix = c().prefix->text();
        QString gateway = c().gateway->text();
        window().refreshControls();
        window().refreshPackageMarks();
        c().address->setText(address);
        c().prefix->setText(prefix);
        c().gateway->setText(gateway);
        return press(answer);
    }
    // Clicks Install with the window as it stands, so a test can repeat a press without setting up
    // the target again.
    std::vector<BoxSeen> press(QMessageBox::StandardButton answer) {
        std::vector<BoxSeen> boxes;
        ModalHandler handler(answerBoxes(boxes, answer));
        // One press can raise two boxes in a row, as half an address together with a gateway does,
        // so the handler has to go on after the first.
        handler.repeat();
        c().install->click();
        settle();
        return boxes;
    }
    // Presses Cancel and answers Yes to its question.
    std::vector<BoxSeen> cancel() {
        std::vector<BoxSeen> boxes;
        ModalHandler handler(answerBoxes(boxes, QMessageBox::Yes));
        c().cancel->click();
        settle();
        return boxes;
    }
    void type(const char* address, const char* prefix, const char* gateway) {
        c().address->setText(address);
        c().prefix->setText(prefix);
        c().gateway->setText(gateway);
    }
    // The size on disk, to compare with a job's total. The structure starts zeroed, so a name
    // without a file gives 0.
    uint32_t sizeOf(const std::string& name) {
        struct stat st {};
        stat(m_packages.file(name).c_str(), &st);
        return static_cast<uint32_t>(st.st_size);
    }
};

TEST_F(InstallActionTest, AnInstallerOlderThanTheBoardAllowsIsRefused) {
    openWindow();
    // The installer's 6.49 is below the board's 7.1. The package chosen is new enough, so the box
    // can come from the installer's version alone.
    Target& t = announceAndSelect(routerNeeding("7.1", "6.49"));
    std::vector<BoxSeen> boxes = install(t, {"system.npk"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "vantrell version 6.49 is too old\nboard supports versions from 7.1");
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(m_services.startedInstalls.empty());
    EXPECT_EQ(static_cast<TargetStatus>(t.status), TargetStatus::Ready);
}

TEST_F(InstallActionTest, ABasePackageBelowTheMinimumIsRefusedAnotherPackagePasses) {
    openWindow();
    Target& t = announceAndSelect(routerNeeding("7.1"));
    type("192.168.88.2", "24", "");
    // The file oldsystem.npk holds the package system at 6.48, below the 7.1 the board needs.
    std::vector<BoxSeen> boxes = install(t, {"oldsystem.npk"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "board supports versions from 7.1");
    EXPECT_TRUE(m_services.startedInstalls.empty());

    type("192.168.88.2", "24", "");
    // The file old.npk is at 6.48 too, but its package is not the base package, so the minimum
    // does not stop it. The base package beside it is at 7.1 and passes.
    boxes = install(t, {"old.npk", "system.npk"});
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
}

TEST_F(InstallActionTest, NothingSelectedCannotInstall) {
    openWindow();
    Target& t = announceAndSelect(routerNeeding("7.1"));
    // An empty choice gets a box with its own title and the critical icon, unlike the refusals
    // over versions.
    std::vector<BoxSeen> boxes = install(t, {});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Cannot install");
    EXPECT_EQ(boxes[0].text, "No packages selected");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
}

TEST_F(InstallActionTest, AStartBeyondTheCapOnInstallsIsRefusedWithABox) {
    openWindow();
    Target& t = announceAndSelect(routerNeeding("7.1"));
    // From here the fake services refuse a router with this text, and the window has to show it
    // word for word.
    m_services.routerRefusal = installCapText(256);
    std::vector<BoxSeen> boxes = install(t, {"system.npk"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text,
              "256 routers are being installed, as many as can be at once. Install this one "
              "when one of them has finished.");
    EXPECT_TRUE(m_services.startedInstalls.empty());
    // The target must still be Ready after the refusal, or the second press below could not start
    // it.
    EXPECT_EQ(static_cast<TargetStatus>(t.status), TargetStatus::Ready);

    // Once one has finished, the same press starts it.
    m_services.routerRefusal.clear();
    type("192.168.88.2", "24", "");
    boxes = install(t, {"system.npk"});
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(m_services.startedInstalls.size(), 1u);
}

TEST_F(InstallActionTest, HalfAnAddressAndAGatewayWithoutOneAreQuestions) {
    openWindow();
    Target& t = announceAndSelect(routerNeeding("7.1"));
    const QString half =
        "No address will be set unless both address and netmask is specified. Proceed?";
    const QString gateway = "No gateway will be set if address is invalid. Proceed?";
    // One round of the table: the three fields as typed, the answer given to every box, the
    // questions expected in their order, and whether an install starts.
    struct Case {
        const char* address;
        const char* prefix;
        const char* gateway;
        QMessageBox::StandardButton answer;
        std::vector<QString> questions;
        bool starts;
    };
    const Case cases[] = {
        {"192.168.88.2", "", "", QMessageBox::No, {half}, false},
        {"", "", "192.168.88.1", QMessageBox::No, {gateway}, false},
        {"192.168.88.2", "", "192.168.88.1", QMessageBox::Yes, {half, gateway}, true},
        // Texts that are no dotted address are no address, not another one (010 is not 8).
        {"010.0.0.1", "24", "", QMessageBox::No, {half}, false},
        {"10.1", "24", "", QMessageBox::No, {half}, false},
        {"192.168.88.2 junk", "24", "", QMessageBox::No, {half}, false},
        {"", "", "192.168.1", QMessageBox::No, {}, true},
    };
    for (const Case& k : cases) {
        // A round that started an install leaves its record and a target that is no longer Ready.
        // Both are reset before the fields are typed, as the refresh would write over them.
        m_services.startedInstalls.clear();
        m_services.installs.clear();
        window().targetList().setStatus(t.mac, {TargetStatus::Ready, 0, 0, ""});
        window().refreshControls();
        type(k.address, k.prefix, k.gateway);
        std::vector<BoxSeen> boxes = install(t, {"system.npk"}, k.answer);
        // Stops the test on a wrong count, so the loop below cannot read past the expected
        // questions.
        ASSERT_EQ(boxes.size(), k.questions.size()) << k.address << k.gateway;
        for (size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].title, "Warning");
            EXPECT_EQ(boxes[i].text, k.questions[i]);
            EXPECT_EQ(boxes[i].buttons, QMessageBox::Yes | QMessageBox::No);
        }
        EXPECT_EQ(m_services.startedInstalls.size(), k.starts ? 1u : 0u);
        if (!k.starts) {
            // The values read stay in the target, which stays Ready.
            EXPECT_EQ(t.ipAddress, addressFromText(k.address));
            EXPECT_EQ(static_cast<TargetStatus>(t.status), TargetStatus::Ready);
        }
    }
}

TEST_F(InstallActionTest, TheJobTakesTheControlsAndTheChoicesAreRemembered) {
    openWindow();
    Target& t = announceAndSelect(routerNeeding("7.1"));
    // A prefix of 40 is longer than an IPv4 address has bits. It is cut to 32, both in the job and
    // in the remembered choices below.
    type("192.168.88.2", "40", "192.168.88.1");
    c().baud->setCurrentIndex(0);  // "don't set"
    std::vector<BoxSeen> boxes = install(t, {"dhcp.npk", "system.npk"});
    EXPECT_TRUE(boxes.empty());
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    // Refers to an element of the services' record, so no further install may be started while it
    // is in use.
    const Target& job = m_services.startedInstalls[0];
    EXPECT_EQ(job.ipAddress, inet_addr("192.168.88.2"));
    EXPECT_EQ(job.prefixLength, 32u);
    EXPECT_EQ(job.gateway, inet_addr("192.168.88.1"));
    EXPECT_EQ(job.baudRate, 0u);
    // Dependencies first, and the total is what the files hold.
    EXPECT_EQ(job.packages, (std::vector<std::string>{"system.npk", "dhcp.npk"}));
    EXPECT_EQ(job.progressTotal, sizeOf("system.npk") + sizeOf("dhcp.npk"));
    EXPECT_EQ(c().targetList->topLevelItem(0)->text(2), "Installing 0%");
    EXPECT_FALSE(c().install->isEnabled());

    // What is remembered are the values the job got, not the typed texts: the prefix is 32, not
    // 40.
    const PreviousChoices& previous = window().previousChoices();
    EXPECT_EQ(previous.address, inet_addr("192.168.88.2"));
    EXPECT_EQ(previous.prefixLength, 32u);
    EXPECT_EQ(previous.baud, 0u);
    EXPECT_EQ(c().sets->findText("Previous Install"), 0);

    // The next router starts with that directory and selection, in the operator's order.
    Target next = router(2, "next");
    announceAndSelect(next);
    // The values filled in are in the list's own entry, so it is looked up by its address; next is
    // just what was announced.
    Target* listed = window().targetList().find(next.mac);
    EXPECT_EQ(listed->packageDir, m_packages.path());
    EXPECT_EQ(listed->packages, (std::vector<std::string>{"dhcp.npk", "system.npk"}));
    EXPECT_EQ(listed->packageSetName, "Previous Install");
    EXPECT_EQ(listed->ipAddress, inet_addr("192.168.88.2"));
    EXPECT_EQ(c().sets->currentText(), "Previous Install");
}

TEST_F(InstallActionTest, ADriveNeedsEveryFileAndTheOperatorsYes) {
    Target d = drive(0);
    // A drive does not announce itself as a router does. It has to be among the services' drives
    // before the window opens, and is then selected by its address.
    m_services.drives = {d};
    m_services.driveDescriptions[d.mac] = {"/dev/sdz", "ACME Stick", 8'000'000'000};
    openWindow();
    select(d.mac);
    Target& t = *window().targetList().find(d.mac);

    // No file named gone.npk was made, and that alone refuses the install. The text is the one for
    // a base package that is too old, here with nothing where the version would stand.
    std::vector<BoxSeen> boxes = install(t, {"system.npk", "gone.npk"});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "board supports versions from ");

    type("192.168.88.2", "", "");  // never read for a drive
    // An address without a netmask would bring a question for a router. Here the one box is the
    // warning that the drive will be erased.
    boxes = install(t, {"system.npk"}, QMessageBox::No);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Warning");
    EXPECT_TRUE(boxes[0].text.contains("/dev/sdz"));
    EXPECT_TRUE(boxes[0].text.contains("ACME Stick"));
    // The size is told in decimal units: 8,000,000,000 bytes are 8.0 GB, where units of 1024 would
    // give about 7.5.
    EXPECT_TRUE(boxes[0].text.contains("8.0 GB"));
    EXPECT_TRUE(boxes[0].text.contains("erased"));
    EXPECT_TRUE(m_services.startedLocalJobs.empty());
    // Answering No leaves no trace: the choices become the set "Previous Install" with a start,
    // not with the press.
    EXPECT_EQ(window().packageSets().sets().count("Previous Install"), 0u);

    // The target still holds its packages after the No, so a bare press is enough to ask again.
    boxes = press(QMessageBox::Yes);
    ASSERT_EQ(boxes.size(), 1u);
    ASSERT_EQ(m_services.startedLocalJobs.size(), 1u);
    EXPECT_EQ(m_services.startedLocalJobs[0].ipAddress, 0u);
    EXPECT_EQ(c().targetList->topLevelItem(0)->text(2), "Installing 0%");

    // Cancel asks first, then brings the drive back as Ready with the previous choices.
    boxes = cancel();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, QString::fromStdString("Cancel the installation on " + t.label + "?"));
    EXPECT_EQ(m_services.removedLocalJobs, std::vector<MacAddress>{d.mac});
    EXPECT_EQ(c().targetList->topLevelItem(0)->text(2), "Ready");
    EXPECT_EQ(t.packageSetName, "Previous Install");
    EXPECT_TRUE(c().install->isEnabled());
}

TEST_F(InstallActionTest, CancelOnAnInstallingRouterLeavesItsRowFailedAndCancelOnThatRemovesIt) {
    openWindow();
    Target& t = announceAndSelect(routerNeeding("7.1"));
    type("192.168.88.2", "24", "");
    install(t, {"system.npk"});
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    std::string question = "Cancel the installation on " + t.label + "?";
    std::vector<BoxSeen> boxes = cancel();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Warning");
    EXPECT_EQ(boxes[0].text, QString::fromStdString(question));
    // The job is taken from the services at once, although the row stays in the list.
    EXPECT_EQ(m_services.removedInstalls.size(), 1u);
    // The row stays until the router announces itself again, showing why it is not installed.
    ASSERT_EQ(window().targetList().size(), 1u);
    EXPECT_EQ(c().targetList->topLevelItem(0)->text(2), "Failed");
    EXPECT_EQ(t.statusText, "Installation cancelled");
    EXPECT_EQ(c().statusLabel->text(), "Installation cancelled");

    // Cancel on the row that is no longer installing removes it without a question.
    EXPECT_TRUE(cancel().empty());
    // The services are told to remove the install this second time too, although it was no longer
    // running. The row that t refers to has now left the list, so t must not be read from here on.
    EXPECT_EQ(m_services.removedInstalls.size(), 2u);
    EXPECT_EQ(window().targetList().size(), 0u);
    EXPECT_FALSE(c().cancel->isEnabled());
}

}  // namespace
}  // namespace vantrell::test
