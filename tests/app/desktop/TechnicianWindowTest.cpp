// The window as a technician works a row of routers with it: the router list stays where it
// was left, a taller window gives both lists room, the keyboard alone gets through a router's
// install, and neither Cancel nor closing the window ends an install without a trace.
#include <QApplication>
#include <QMessageBox>
#include <QScrollBar>
#include <QTreeWidget>
#include <filesystem>

#include "ModalHandler.h"
#include "RouterRowFixture.h"
#include "install/InstallRecord.h"
#include "runtime/Ipv4Text.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class TechnicianWindowTest : public RouterRowFixture {
protected:
    // Whether some of the router's row shows in the list's view.
    bool rowShows(int number) const {
        QTreeWidget* list = c().targetList;
        if (rowOf(number) < 0) {
            return false;
        }
        QRect rect = list->visualItemRect(list->topLevelItem(rowOf(number)));
        return rect.isValid() && rect.bottom() >= 0 && rect.top() < list->viewport()->height();
    }
    // Turns the mouse wheel over the router list: up (button 4) or down (button 5).
    void wheel(bool up, int turns) {
        moveTo(
            c().targetList->viewport()->mapToGlobal(c().targetList->viewport()->rect().center()));
        xdo({"click", "--repeat", std::to_string(turns), "--delay", "30", up ? "4" : "5"});
        runEvents(200);
    }
    bool selected(int number) const {
        Target* t = m_window->selectedTarget();
        return t != nullptr && t->mac == *MacAddress::parse(routerMac(number));
    }
    void useRecord() {
        std::filesystem::create_directories(m_log.file("records"));
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setText("Install Record", recordPath());
        key.close();
    }
    std::string recordPath() const { return m_log.file("records/installs.jsonl"); }
    std::vector<InstallRecordEntry> recorded() const {
        InstallRecordFile::Reading reading;
        std::string error;
        if (!InstallRecordFile(recordPath()).read(reading, error)) {
            return {};
        }
        return reading.entries;
    }
    // Selects the router, ticks system.npk, types its address and presses Install; any
    // question is answered Yes.
    void installRouter(int number, const std::string& address) {
        selectRouter(number);
        tickPackage("system.npk");
        ASSERT_TRUE(typeInto(c().address, address));
        ASSERT_TRUE(typeInto(c().prefix, "24"));
        std::vector<BoxSeen> boxes;
        ModalHandler yes(answerBoxes(boxes, QMessageBox::Yes));
        yes.repeat();
        click(c().install);
        ASSERT_TRUE(waitForStatus(number, "Installing", 10000))
            << status(number).toStdString() << "\n"
            << diagnostics();
    }
};

TEST_F(TechnicianWindowTest, TheRouterListStaysWhereItWasLeftAndFollowsNewRowsOnlyFromTheBottom) {
    openWindow();
    pid_t first = startRouters(10);
    ASSERT_TRUE(waitWithEvents([&] { return rowOf(10) >= 0; }, 10000)) << diagnostics();
    QScrollBar* bar = c().targetList->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "ten rows fit the list: nothing to scroll";

    // The technician goes back to the first router and selects it.
    wheel(true, 15);
    ASSERT_EQ(bar->value(), 0);
    selectRouter(1);
    ASSERT_TRUE(rowShows(1));

    // More routers announce themselves: the view stays on the first, which stays selected.
    pid_t more = startMoreRouters(11, 3);
    ASSERT_TRUE(waitWithEvents([&] { return rowOf(13) >= 0; }, 10000)) << diagnostics();
    runEvents(300);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(rowShows(1));
    EXPECT_FALSE(rowShows(13));
    EXPECT_TRUE(selected(1));

    // Scrolled down to the last row, the view follows the rows that come.
    wheel(false, 30);
    ASSERT_EQ(bar->value(), bar->maximum());
    pid_t last = startMoreRouters(14, 2);
    ASSERT_TRUE(waitWithEvents([&] { return rowOf(15) >= 0; }, 10000)) << diagnostics();
    EXPECT_TRUE(waitWithEvents([&] { return rowShows(15); }, 2000));
    EXPECT_TRUE(selected(1));
    for (pid_t routers : {first, more, last}) {
        kill(routers, SIGTERM);
    }
}

TEST_F(TechnicianWindowTest, ATallerWindowGivesBothListsRoomTheRouterListFirst) {
    openWindow();
    QTreeWidget* routers = c().targetList;
    QTreeWidget* packages = c().packageList;
    int routersHeight = routers->height();
    int packagesHeight = packages->height();
    int height = m_window->height();

    // The technician pulls the window's lower edge down.
    QRect frame = m_window->frameGeometry();
    QPoint edge(frame.center().x(), frame.bottom() - 1);
    drag(edge, edge + QPoint(0, 200));
    ASSERT_TRUE(waitWithEvents([&] { return m_window->height() > height + 150; }, 3000))
        << "height " << m_window->height() << " was " << height;
    runEvents(200);
    int grown = m_window->height() - height;
    int routersGrew = routers->height() - routersHeight;
    int packagesGrew = packages->height() - packagesHeight;
    EXPECT_EQ(routersGrew + packagesGrew, grown);
    EXPECT_GE(routersGrew, packagesGrew);
    EXPECT_GT(packagesGrew, 0);
    // Under the router list its status line and buttons moved down with it, inside its box.
    EXPECT_GT(c().install->geometry().top(), routers->geometry().bottom());
    EXPECT_LT(c().install->geometry().bottom(), c().targetsGroup->geometry().bottom());
    EXPECT_GT(c().packagesGroup->geometry().top(), c().targetsGroup->geometry().bottom());
}

TEST_F(TechnicianWindowTest, TabFollowsTheLayoutSpaceTicksAPackageAndReturnPressesInstall) {
    addPackage("system.npk", "system", 20000);
    addPackage("wireless.npk", "wireless", 20000);
    openWindow();
    pid_t routers = startRouters(1, 2000);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000)) << diagnostics();
    selectRouter(1);
    ASSERT_TRUE(typeInto(c().address, "192.168.88.30"));
    ASSERT_TRUE(typeInto(c().prefix, "24"));
    // A click on the selected row gives the list the focus.
    clickRow(c().targetList, rowOf(1));
    ASSERT_TRUE(waitWithEvents([&] { return c().targetList->hasFocus(); }, 3000));
    ASSERT_TRUE(selected(1));

    // Tab from the router list all the way round.
    std::vector<QWidget*> visited;
    for (int press = 0; press < 40; ++press) {
        pressKeys("Tab");
        runEvents(50);
        QWidget* now = QApplication::focusWidget();
        if (now == c().targetList) {
            break;
        }
        visited.push_back(now);
    }
    const std::vector<QWidget*> layout = {
        c().address,   c().prefix,     c().gateway,    c().baud,        c().keepConfig,
        c().useScript, c().scriptPath, c().sets,       c().saveSet,     c().directory,
        c().browse,    c().selectAll,  c().selectNone, c().packageList, c().install,
        c().cancel,    c().netBoot,    c().help,       c().log};
    ASSERT_FALSE(visited.empty());
    EXPECT_EQ(visited.front(), c().address) << visited.front()->objectName().toStdString();
    std::vector<QWidget*> inLayout;
    for (QWidget* w : visited) {
        if (std::find(layout.begin(), layout.end(), w) != layout.end()) {
            inLayout.push_back(w);
        }
    }
    auto names = [](const std::vector<QWidget*>& widgets) {
        std::string text;
        for (QWidget* w : widgets) {
            text += w->objectName().toStdString() + " ";
        }
        return text;
    };
    EXPECT_EQ(names(inLayout), names(layout)) << names(visited);

    // Tab to the package list: one Space ticks the package with the focus frame.
    ASSERT_TRUE(focusField(c().directory));
    for (int press = 0; press < 6 && QApplication::focusWidget() != c().packageList; ++press) {
        pressKeys("Tab");
        runEvents(50);
    }
    ASSERT_EQ(QApplication::focusWidget(), c().packageList);
    QTreeWidgetItem* focused = c().packageList->currentItem();
    ASSERT_NE(focused, nullptr);
    int row = c().packageList->indexOfTopLevelItem(focused);
    pressKeys("space");
    EXPECT_TRUE(waitWithEvents([&] { return m_window->catalogue().package(row).selected; }, 2000));
    runEvents(200);
    EXPECT_TRUE(m_window->catalogue().package(row).selected) << "a second event unticked it";

    // The next Tab is Install, and Return presses it.
    pressKeys("Tab");
    runEvents(50);
    ASSERT_EQ(QApplication::focusWidget(), c().install);
    std::vector<BoxSeen> boxes;
    ModalHandler yes(answerBoxes(boxes, QMessageBox::Yes));
    yes.repeat();
    pressKeys("Return");
    EXPECT_TRUE(waitForStatus(1, "Installing", 10000)) << status(1).toStdString();
    kill(routers, SIGTERM);
}

TEST_F(TechnicianWindowTest, ClosingDuringInstallsAsksAndCancelledOrClosedInstallsAreRecorded) {
    useRecord();
    // At 400 kB/s the routers' disks take some seconds over the package.
    addPackage("system.npk", "system", 6'000'000);
    openWindow();
    std::optional<int> ended;
    m_window->setProcessEnd([&](int code) { ended = code; });
    pid_t routers = startRouters(2, 300, "bench-{n}", {"--disk-speed", "400000"});
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000) && waitForStatus(2, "Ready", 5000))
        << diagnostics();
    installRouter(1, "192.168.88.31");
    installRouter(2, "192.168.88.32");

    // Alt+F4 asks, No by default; No keeps the window and both installs.
    struct Asked {
        QString text;
        bool noIsDefault = false;
    };
    std::vector<Asked> asked;
    auto answer = [&](QMessageBox::StandardButton button) {
        return [&asked, button](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (box == nullptr) {
                return;
            }
            asked.push_back({box->text(), box->defaultButton() == box->button(QMessageBox::No)});
            box->button(button)->click();
        };
    };
    {
        ModalHandler no(answer(QMessageBox::No));
        ASSERT_TRUE(pressKeysIn(m_window.get(), "alt+F4"));
        ASSERT_TRUE(waitWithEvents([&] { return no.handled() == 1; }, 10000));
        runEvents(300);
    }
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].text.toStdString(),
              "2 routers are installing. Close anyway? They will have to be installed again.");
    EXPECT_TRUE(asked[0].noIsDefault);
    EXPECT_FALSE(ended.has_value());
    EXPECT_TRUE(m_window->isVisible());
    EXPECT_TRUE(status(1).startsWith("Installing") && status(2).startsWith("Installing"))
        << status(1).toStdString() << ", " << status(2).toStdString();
    EXPECT_TRUE(recorded().empty());

    // Cancel on router 2: its row stays, Failed, and the record has its line.
    selectRouter(2);
    {
        std::vector<BoxSeen> boxes;
        ModalHandler yes(answerBoxes(boxes, QMessageBox::Yes));
        click(c().cancel);
        ASSERT_TRUE(waitWithEvents([&] { return status(2) == "Failed"; }, 10000))
            << status(2).toStdString();
    }
    EXPECT_EQ(c().statusLabel->text(), "Installation cancelled");
    runEvents(1500);
    EXPECT_EQ(status(2), "Failed");
    std::vector<InstallRecordEntry> lines = recorded();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].mac.toString(), routerMac(2));
    // The line keeps the status the install had when it was cancelled.
    EXPECT_EQ(lines[0].status, static_cast<uint32_t>(TargetStatus::Installing));
    EXPECT_EQ(lines[0].statusText.rfind("Installation cancelled: ", 0), 0u) << lines[0].statusText;
    EXPECT_GT(lines[0].statusText.size(), std::string("Installation cancelled: ").size());
    EXPECT_EQ(dottedQuad(lines[0].ipAddress), "192.168.88.32");

    // Closing with Yes while router 1 installs: its line too, then the program ends.
    ASSERT_TRUE(status(1).startsWith("Installing")) << status(1).toStdString();
    {
        ModalHandler yes(answer(QMessageBox::Yes));
        ASSERT_TRUE(pressKeysIn(m_window.get(), "alt+F4"));
        ASSERT_TRUE(waitWithEvents([&] { return ended.has_value(); }, 10000));
    }
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].text.toStdString(),
              "1 router is installing. Close anyway? They will have to be installed again.");
    EXPECT_EQ(*ended, 0);
    lines = recorded();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].mac.toString(), routerMac(1));
    EXPECT_EQ(lines[1].status, static_cast<uint32_t>(TargetStatus::Installing));
    EXPECT_EQ(lines[1].statusText.rfind("Window closed during the installation: ", 0), 0u)
        << lines[1].statusText;
    kill(routers, SIGTERM);
}

}  // namespace
}  // namespace vantrell::test
