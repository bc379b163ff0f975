// The window's polling goes on while a box or dialog is open: a router that falls silent and
// expires, an install that ends, a new router that refreshes the controls. What the operator
// answers afterwards goes to the target it was asked about, or nowhere, and never through a row
// that has gone.
#include <arpa/inet.h>

#include <QCheckBox>
#include <QFileDialog>

#include "FileDialogs.h"
#include "WindowFixture.h"
#include "app/UnattendedInstaller.h"
#include "packages/Version.h"

namespace vantrell::test {
namespace {

const QString kHalfAddress =
    "No address will be set unless both address and netmask is specified. Proceed?";

class ListChangeUnderBoxTest : public WindowFixture {
public:
    void SetUp() override { addPackage("system.npk", "system", parseVersion("7.1")); }

    // A Ready router with the system package ticked, selected, and its fields as typed.
    MacAddress readyRouter(uint8_t n, const char* address, const char* prefix) {
        Target record = router(n, "router-" + std::to_string(n));
        record.minVersion = parseVersion("7.1");
        record.installerVersion = parseVersion("7.15");
        Target& t = announceAndSelect(record);
        t.packageDir = m_packages.path();
        t.packages = {"system.npk"};
        window().refreshControls();
        window().refreshPackageMarks();
        c().address->setText(address);
        c().prefix->setText(prefix);
        return t.mac;
    }
    void announce(uint8_t n) {
        Target record = router(n, "router-" + std::to_string(n));
        record.lastSeen = m_clock.micros();
        m_services.discovered.push_back(record);
    }
    // What the window's 250 ms timer does once the router has been silent for more than 60 s.
    void expireSilentRouters() {
        m_clock.advance(61'000);
        window().pollServices();
    }
    // Presses button; the first box or dialog runs whileOpen (the polling meanwhile) and is then
    // answered with answer, as every later box is.
    std::vector<BoxSeen> pressWhile(QAbstractButton* button, const std::function<void()>& whileOpen,
                                    QMessageBox::StandardButton answer = QMessageBox::Yes) {
        std::vector<BoxSeen> boxes;
        bool first = true;
        ModalHandler handler([&](QWidget* modal) {
            if (first) {
                first = false;
                whileOpen();
            }
            answerBoxes(boxes, answer)(modal);
        });
        handler.repeat();
        button->click();
        settle();
        return boxes;
    }
    QString statusBar() { return c().statusText->text(); }
};

TEST_F(ListChangeUnderBoxTest, ARouterThatLeavesWhileTheAddressIsAskedIsNotInstalled) {
    struct Case {
        const char* name;
        bool announcedAgain;  // back as a fresh row before the answer
    };
    const Case cases[] = {{"expired", false}, {"expired and announced again", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        openWindow();
        MacAddress mac = readyRouter(1, "192.168.88.2", "");
        uint32_t previousAddress = window().previousChoices().address;
        std::vector<BoxSeen> boxes = pressWhile(c().install, [&] {
            expireSilentRouters();
            ASSERT_EQ(window().targetList().find(mac), nullptr);
            if (k.announcedAgain) {
                announce(1);
                window().pollServices();
            }
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, kHalfAddress);
        EXPECT_TRUE(m_services.startedInstalls.empty());
        EXPECT_EQ(window().previousChoices().address, previousAddress);
        const std::string why =
            mac.toString() + " router-1: left the list while the question was open; not installed";
        EXPECT_TRUE(m_log.contains(why));
        EXPECT_EQ(statusBar().toStdString(), why);
        if (k.announcedAgain) {
            // The fresh row keeps what a new router gets, and is Ready.
            const Target* again = window().targetList().find(mac);
            ASSERT_NE(again, nullptr);
            EXPECT_EQ(static_cast<TargetStatus>(again->status), TargetStatus::Ready);
        }
        m_window.reset();
        m_services = {};
    }
}

TEST_F(ListChangeUnderBoxTest, WhatWasTypedIsInstalledAfterARefreshUnderTheQuestion) {
    openWindow();
    MacAddress mac = readyRouter(1, "192.168.88.2", "");
    Target* t = window().targetList().find(mac);
    t->useScript = 1;
    window().refreshControls();
    c().address->setText("192.168.88.2");
    c().scriptPath->setText("/srv/typed.rsc");
    // A router that turns up while the question is open refreshes the controls from the rows.
    pressWhile(c().install, [&] {
        announce(2);
        window().pollServices();
    });
    ASSERT_EQ(m_services.startedInstalls.size(), 1u);
    EXPECT_EQ(m_services.startedInstalls[0].mac, mac);
    EXPECT_EQ(m_services.startedInstalls[0].ipAddress, inet_addr("192.168.88.2"));
    EXPECT_EQ(m_services.startedInstalls[0].scriptPath, "/srv/typed.rsc");
}

TEST_F(ListChangeUnderBoxTest, NoRouterStartsUnattendedWhileTheFirstIsAsked) {
    openWindow();
    announce(2);
    window().pollServices();
    Target* second = window().targetList().find(router(2).mac);
    second->packageDir = m_packages.path();
    second->packages = {"system.npk"};
    MacAddress first = readyRouter(1, "192.168.88.2", "");
    auto* installEvery = window().findChild<QCheckBox*>(QString::number(kInstallEveryReadyId));
    ASSERT_NE(installEvery, nullptr);
    // Ticking the box asks about the router on show; the timer runs meanwhile.
    std::vector<BoxSeen> boxes = pressWhile(installEvery, [&] {
        window().pollServices();
        window().pollServices();
    });
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kHalfAddress);
    // The router asked about once, as answered; the other one after it, with its choices.
    ASSERT_EQ(m_services.startedInstalls.size(), 2u);
    EXPECT_EQ(m_services.startedInstalls[0].mac, first);
    EXPECT_EQ(m_services.startedInstalls[0].ipAddress, inet_addr("192.168.88.2"));
    EXPECT_EQ(m_services.startedInstalls[1].mac, router(2).mac);
}

TEST_F(ListChangeUnderBoxTest, ASetIsSavedFromARouterThatExpiresWhileItsNameIsAsked) {
    openWindow();
    readyRouter(1, "", "");
    ModalHandler handler([&](QWidget* modal) {
        expireSilentRouters();
        dialogControl<QLineEdit>(modal, kSetNameFieldId)->setText("Lab");
        dialogControl<QPushButton>(modal, kDialogOkId)->click();
    });
    c().saveSet->click();
    settle();
    ASSERT_EQ(handler.handled(), 1);
    EXPECT_EQ(window().targetList().size(), 0u);
    ASSERT_EQ(window().packageSets().sets().count("Lab"), 1u);
    EXPECT_NE(c().sets->findText("Lab"), -1);
}

TEST_F(ListChangeUnderBoxTest, AnInstallThatEndsWhileItsCancelIsAskedKeepsItsOutcome) {
    struct Case {
        const char* name;
        bool router;
    };
    const Case cases[] = {{"router", true}, {"drive", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Target d = drive(0);
        m_services.drives = {d};
        m_services.driveDescriptions[d.mac] = {"/dev/sdz", "ACME Stick", 8'000'000'000};
        openWindow();
        MacAddress mac = d.mac;
        if (k.router) {
            mac = readyRouter(1, "192.168.88.2", "24");
        } else {
            select(mac);
            Target* t = window().targetList().find(mac);
            t->packageDir = m_packages.path();
            t->packages = {"system.npk"};
            window().refreshControls();
        }
        pressWhile(c().install, [] {});
        ASSERT_EQ(m_services.startedInstalls.size() + m_services.startedLocalJobs.size(), 1u);
        std::vector<BoxSeen> boxes = pressWhile(c().cancel, [&] {
            auto& jobs = k.router ? m_services.installs : m_services.localJobs;
            jobs[mac] = {TargetStatus::Done, 0, 0, "Installation finished successfully"};
            window().pollServices();
        });
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.startsWith("Cancel the installation on "));
        // The finished install's row stays, with its outcome.
        ASSERT_NE(window().targetList().find(mac), nullptr);
        EXPECT_EQ(static_cast<TargetStatus>(window().targetList().find(mac)->status),
                  TargetStatus::Done);
        EXPECT_TRUE(statusBar().contains("ended (OK) while the question was open; not cancelled"))
            << statusBar().toStdString();
        m_window.reset();
        m_services = {};
    }
}

TEST_F(ListChangeUnderBoxTest, APickedScriptOrFolderGoesToNoOtherRouter) {
    test::writeFile(m_packages.file("setup.rsc"), "/system identity set name=lab\n");
    TempDir other;
    addPackage("dhcp.npk", "dhcp", parseVersion("7.1"));
    struct Case {
        const char* name;
        bool script;
    };
    const Case cases[] = {{"script", true}, {"folder", false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        openWindow();
        MacAddress gone = readyRouter(1, "", "");
        // Router 2 is heard later, so it stays when router 1 expires.
        m_clock.advance(30'000);
        announce(2);
        window().pollServices();
        Target* stays = window().targetList().find(router(2).mac);
        stays->packageDir = m_packages.path();
        stays->packages = {"dhcp.npk"};
        select(gone);
        Target* t = window().targetList().find(gone);
        t->useScript = 1;
        window().refreshControls();
        ModalHandler handler([&](QWidget* modal) {
            m_clock.advance(31'001);
            window().pollServices();
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(
                chooseInFileDialog(dialog, k.script ? m_packages.file("setup.rsc") : other.path()));
        });
        (k.script ? c().scriptPicker : c().browse)->click();
        settle();
        ASSERT_EQ(handler.handled(), 1);
        ASSERT_EQ(window().targetList().find(gone), nullptr);
        stays = window().targetList().find(router(2).mac);
        ASSERT_NE(stays, nullptr);
        EXPECT_EQ(stays->scriptPath, "");
        EXPECT_EQ(stays->packages, std::vector<std::string>{"dhcp.npk"});
        EXPECT_TRUE(statusBar().contains(QString::fromStdString(gone.toString() + " router-1")))
            << statusBar().toStdString();
        m_window.reset();
        m_services = {};
    }
}

}  // namespace
}  // namespace vantrell::test
