// The window as a technician works a row of routers: clicks, typing and keys on the test
// display, real services in a namespace, simulated routers on the other side of the cable.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>

#include "ModalHandler.h"
#include "RouterRowFixture.h"

namespace vantrell::test {
namespace {

class OperatorWindowTest : public RouterRowFixture {};

TEST_F(OperatorWindowTest, AnAddressTypedForOneRouterStaysWithItWhileAnotherIsSelected) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    pid_t routers = startRouters(2);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000) && waitForStatus(2, "Ready", 5000))
        << diagnostics();

    selectRouter(1);
    ASSERT_TRUE(typeInto(c().address, "192.168.88.31"));
    ASSERT_TRUE(typeInto(c().prefix, "24"));
    selectRouter(2);
    EXPECT_EQ(c().address->text(), "");
    ASSERT_TRUE(typeInto(c().gateway, "192.168.88.1"));
    selectRouter(1);
    EXPECT_EQ(c().address->text(), "192.168.88.31");
    EXPECT_EQ(c().prefix->text(), "24");
    EXPECT_EQ(c().gateway->text(), "");
    selectRouter(2);
    EXPECT_EQ(c().gateway->text(), "192.168.88.1");

    // Router 1 installs with what was typed for it, with no question on the way.
    selectRouter(1);
    tickPackage("system.npk");
    std::vector<BoxSeen> questions;
    ModalHandler handler(answerBoxes(questions, QMessageBox::No));
    click(c().install);
    EXPECT_TRUE(questions.empty()) << questions[0].text.toStdString();
    ASSERT_TRUE(waitForStatus(1, "Waiting reboot", 20000)) << diagnostics();
    std::string script = readFile(routerFile(1, "autorun.scr"));
    EXPECT_NE(script.find("/ip address add address=192.168.88.31/24 interface=$eth\n"),
              std::string::npos)
        << script;
    EXPECT_EQ(script.find("/ip route add"), std::string::npos) << script;
    kill(routers, SIGTERM);
}

TEST_F(OperatorWindowTest, WhatIsTypedForTheSelectedRouterSurvivesTheWindowsRefreshes) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    // One router alone saves its files straight into output().
    pid_t routers = startRouters(1);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000)) << diagnostics();
    selectRouter(1);
    ASSERT_TRUE(typeInto(c().address, "192.168.88.31"));
    ASSERT_TRUE(typeInto(c().prefix, "24"));
    ASSERT_TRUE(typeInto(c().gateway, "192.168.88.1"));

    // Another router is announced while the typing is still in the fields.
    pid_t late = startRouters(1, 100, "late-{n}",
                              {"--mac", routerMac(5), "--output", m_log.path() + "/late",
                               "--summary", m_log.file("late.json")});
    ASSERT_TRUE(waitForStatus(5, "Ready", 5000)) << diagnostics();
    runEvents(300);
    EXPECT_EQ(c().address->text(), "192.168.88.31");
    EXPECT_EQ(c().prefix->text(), "24");
    EXPECT_EQ(c().gateway->text(), "192.168.88.1");

    // "Keep old configuration" ticked and unticked again gives the fields back as typed.
    for (bool ticked : {true, false}) {
        click(c().keepConfig);
        ASSERT_TRUE(waitWithEvents([&] { return c().keepConfig->isChecked() == ticked; }, 5000));
        EXPECT_EQ(c().address->isReadOnly(), ticked);
        EXPECT_EQ(c().address->text(), "192.168.88.31") << ticked;
        EXPECT_EQ(c().prefix->text(), "24") << ticked;
        EXPECT_EQ(c().gateway->text(), "192.168.88.1") << ticked;
    }

    // The install takes what the fields show.
    tickPackage("system.npk");
    std::vector<BoxSeen> questions;
    ModalHandler handler(answerBoxes(questions, QMessageBox::No));
    click(c().install);
    EXPECT_TRUE(questions.empty()) << questions[0].text.toStdString();
    ASSERT_TRUE(waitForStatus(1, "Waiting reboot", 20000)) << diagnostics();
    std::string script = readFile(output() + "/autorun.scr");
    EXPECT_NE(script.find("/ip address add address=192.168.88.31/24 interface=$eth\n"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("/ip route add gateway=192.168.88.1"), std::string::npos) << script;
    kill(routers, SIGTERM);
    kill(late, SIGTERM);
}

TEST_F(OperatorWindowTest, ARowThatGoesTakesTheSelectionWithItInsteadOfSelectingTheNext) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    pid_t routers = startRouters(3);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000) && waitForStatus(2, "Ready", 5000) &&
                waitForStatus(3, "Ready", 5000))
        << diagnostics();
    selectRouter(2);
    const int wasRow = rowOf(2);
    // Cancel on a Ready router removes its row; its next announcement adds it at the end.
    click(c().cancel);
    ASSERT_TRUE(waitWithEvents([&] { return rowOf(2) != wasRow; }, 5000));
    runEvents(300);
    EXPECT_EQ(m_window->selectedTarget(), nullptr)
        << "selected " << m_window->selectedTarget()->label;
    EXPECT_FALSE(c().cancel->isEnabled());
    EXPECT_FALSE(c().install->isEnabled());
    EXPECT_EQ(c().statusLabel->text().toStdString(), "");
    for (int number : {1, 3}) {
        EXPECT_EQ(status(number), "Ready") << number;
    }
    kill(routers, SIGTERM);
}

TEST_F(OperatorWindowTest, KeysAfterDeleteSetGoToSaveSetNotIntoThePackageDirectory) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    pid_t routers = startRouters(1);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000)) << diagnostics();
    selectRouter(1);
    tickPackage("system.npk");
    {
        ModalHandler handler([](QWidget* dialog) { EXPECT_TRUE(pressKeysIn(dialog, "Return")); });
        click(c().saveSet);
        ASSERT_TRUE(waitWithEvents(
            [&] { return handler.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
            30000));
    }
    ASSERT_EQ(c().sets->currentText().toStdString(), "Router x");
    const std::string directory = c().directory->text().toStdString();

    // The button gives way to "Save set" once it has done its work; a key pressed next lands
    // there, not in "From:" with its text selected.
    click(c().deleteSet);
    ASSERT_TRUE(waitWithEvents([&] { return c().sets->count() == 0; }, 5000));
    EXPECT_TRUE(c().saveSet->hasFocus());
    pressKeys("x");
    pressKeys("Tab");
    runEvents(300);
    EXPECT_EQ(c().directory->text().toStdString(), directory);
    ASSERT_NE(m_window->selectedTarget(), nullptr);
    EXPECT_EQ(m_window->selectedTarget()->packages.size(), 1u);
    kill(routers, SIGTERM);
}

TEST_F(OperatorWindowTest, ARefusalOfTwoLinesShowsWholeOnTheOneLineOfTheStatusBar) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    pid_t routers = startRouters(1, 100, "bench-{n}", {"--min-version", "7.16"});
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000)) << diagnostics();
    auto* installEvery = m_window->findChild<QCheckBox*>(QString::number(kInstallEveryReadyId));
    ASSERT_NE(installEvery, nullptr);
    click(installEvery);
    QLabel* line = c().statusText;
    ASSERT_TRUE(waitWithEvents([&] { return line->text().contains("too old"); }, 5000))
        << line->text().toStdString();
    EXPECT_EQ(line->text().toStdString(),
              "02:52:53:00:00:01 bench-1: vantrell version 7.15 is too old board supports "
              "versions from 7.16");
    EXPECT_LE(line->sizeHint().height(), line->height());
    kill(routers, SIGTERM);
}

TEST_F(OperatorWindowTest, SpaceAfterInstallNeverCancelsAndCancelAsksFirst) {
    addPackage("system.npk", "system", 3000000);
    openWindow();
    pid_t routers = startRouters(2, 1500);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000) && waitForStatus(2, "Ready", 5000))
        << diagnostics();
    selectRouter(1);
    tickPackage("system.npk");
    click(c().install);
    ASSERT_TRUE(waitForStatus(1, "Installing", 5000)) << diagnostics();

    // Space lands on no button while the router prepares its disk and receives its files.
    pressKeys("space");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_GE(rowOf(1), 0) << "the install was cancelled";
    EXPECT_FALSE(c().cancel->hasFocus());

    // Once the files are over, the focus is on the button, which now reads "Reboot".
    ASSERT_TRUE(waitForStatus(1, "Waiting reboot", 30000)) << diagnostics();
    ASSERT_TRUE(waitWithEvents([&] { return c().install->hasFocus(); }, 2000));
    EXPECT_EQ(c().install->text(), "Reboot");
    pressKeys("space");
    ASSERT_TRUE(waitForStatus(1, "OK", 20000)) << diagnostics();

    // Cancel asks first: Escape answers No and the install goes on; "y" cancels it.
    selectRouter(2);
    tickPackage("system.npk");
    click(c().install);
    ASSERT_TRUE(waitForStatus(2, "Installing", 5000)) << diagnostics();
    // Cancel asks first, whether the router still receives its files or waits for its reboot:
    // Escape answers No and the install goes on; "y" cancels it.
    for (const char* answer : {"Escape", "y"}) {
        std::vector<BoxSeen> seen;
        ModalHandler handler([&](QWidget* modal) {
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                seen.push_back(
                    {box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
                EXPECT_TRUE(pressKeysIn(box, answer));
            }
        });
        click(c().cancel);
        ASSERT_TRUE(waitWithEvents(
            [&] { return handler.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
            30000))
            << answer;
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, "Warning");
        EXPECT_EQ(seen[0].text, "Cancel the installation on bench-2?");
        EXPECT_EQ(seen[0].buttons, QMessageBox::Yes | QMessageBox::No);
        if (std::string(answer) == "Escape") {
            EXPECT_NE(status(2), "Failed") << "No cancelled the install";
        }
    }
    // The cancelled router's row stays, Failed, until the router announces itself again.
    EXPECT_EQ(status(2), "Failed") << "the install was not cancelled";
    EXPECT_EQ(c().statusLabel->text(), "Installation cancelled");
    kill(routers, SIGTERM);
}

}  // namespace
}  // namespace vantrell::test
