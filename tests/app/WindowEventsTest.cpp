/*
 * Drives the main window's controls with synthetic Qt signals, clicks and keys, and checks that
 * the target record, the catalogue's row images and the status texts agree afterwards. A test
 * writes its packages before openWindow, announces and selects a router, acts on a control and
 * then reads the results. The target reference comes from the window's own list, so a change made
 * by the window shows through it. Posted events need settle() before the checks; directly emitted
 * signals and button clicks are checked at once.
 */
#include <arpa/inet.h>

#include <QTest>

#include "WindowFixture.h"
#include "packages/Version.h"

namespace vantrell::test {
namespace {

class WindowEventsTest : public WindowFixture {
public:
    // dhcp and ntp both need system in the range 0 to 0xFFFFFFFF, which the status line prints as
    // "0.0 - any". system needs nothing, so a click on either of the others ends with exactly two
    // packages.
    void SetUp() override {
        addPackage("dhcp.npk", "dhcp", parseVersion("7.1"), {{"system", 0, 0xFFFFFFFF}});
        addPackage("ntp.npk", "ntp", parseVersion("7.1"), {{"system", 0, 0xFFFFFFFF}});
        addPackage("system.npk", "system", parseVersion("7.1"));
    }
    // The catalogue index doubles as the row number in the list, so the rows must stay in
    // catalogue order.
    int row(const char* file) { return window().catalogue().findByFileName(file); }
    void clickRow(const char* file) {
        // Emitting the signal needs no visible row or pointer position. It bypasses the view's own
        // mouse handling, so the current item does not move.
        emit c().packageList->itemClicked(c().packageList->topLevelItem(row(file)), 0);
    }
};

TEST_F(WindowEventsTest, EnterInFromTakesTheTypedDirectory) {
    // Holds one package where the fixture's directory has three, so a count of 1 proves that the
    // catalogue was read again.
    TempDir other;
    PackageFileWriter file;
    file.packagePart("extra", parseVersion("7.1"));
    file.writeTo(other.file("extra.npk"));
    openWindow();
    Target& t = announceAndSelect(router(1));
    // Filled by hand so that the checks below can see the change of directory clear both the
    // selection and the set name.
    t.packages = {"system.npk"};
    t.packageSetName = "Lab";
    c().directory->setFocus();
    c().directory->setText(QString::fromStdString(other.path()));
    QTest::keyClick(c().directory, Qt::Key_Return);
    settle();
    EXPECT_EQ(window().catalogue().directory(), other.path());
    EXPECT_EQ(window().catalogue().packageCount(), 1);
    EXPECT_EQ(t.packageDir, other.path());
    EXPECT_TRUE(t.packages.empty());
    EXPECT_TRUE(t.packageSetName.empty());
    EXPECT_EQ(c().statusLabel->text(), "Selected 0 package(s)");
}

TEST_F(WindowEventsTest, ClicksFollowTheRulesAndShowTheDependencyLine) {
    openWindow();
    Target& t = announceAndSelect(router(1));
    // The directory is written straight into the record, past the controls, so both refreshes
    // below have to run before a row is clicked.
    t.packageDir = m_packages.path();
    window().refreshControls();
    window().refreshPackageMarks();
    clickRow("dhcp.npk");
    // The rules pull in the provider of dhcp's dependency.
    EXPECT_EQ(t.packages, (std::vector<std::string>{"dhcp.npk", "system.npk"}));
    EXPECT_EQ(c().statusLabel->text(), "Selected 2 package(s)");
    EXPECT_EQ(c().statusText->text(), "dhcp depends on system (0.0 - any)");
    c().selectAll->click();
    // The selection is listed in catalogue order, here alphabetical by file name, so the
    // comparison also pins the order.
    EXPECT_EQ(t.packages, (std::vector<std::string>{"dhcp.npk", "ntp.npk", "system.npk"}));
    c().selectNone->click();
    EXPECT_TRUE(t.packages.empty());
    EXPECT_EQ(c().statusLabel->text(), "Selected 0 package(s)");

    // While the target installs a click changes nothing but still shows the line.
    window().targetList().setStatus(t.mac, {TargetStatus::Installing, 10, 1, "sending"});
    window().refreshControls();
    clickRow("ntp.npk");
    // Select None emptied the list above, so an accepted click would leave ntp.npk and system.npk
    // here.
    EXPECT_TRUE(t.packages.empty());
    EXPECT_EQ(c().statusText->text(), "ntp depends on system (0.0 - any)");
}

TEST_F(WindowEventsTest, WithoutATargetEveryRowShowsThePackageSymbol) {
    // No package in the directory provides radio, so this row is marked Missing even with no
    // target selected.
    addPackage("wifi.npk", "wifi", parseVersion("7.1"), {{"radio", 0, 0xFFFFFFFF}});
    openWindow();
    window().refreshPackageMarks();
    PackageCatalogue& catalogue = window().catalogue();
    for (int i = 0; i < catalogue.packageCount(); ++i) {
        RowImage want =
            catalogue.package(i).fileName == "wifi.npk" ? RowImage::Missing : RowImage::NoTarget;
        EXPECT_EQ(catalogue.rowImage(i), want) << catalogue.package(i).fileName;
        // The row carries the image's number in the user role of column 0. Checking it beside the
        // catalogue shows that the widget was updated too.
        EXPECT_EQ(c().packageList->topLevelItem(i)->data(0, Qt::UserRole).toInt(),
                  static_cast<int>(want));
    }
    EXPECT_EQ(c().packageList->topLevelItem(catalogue.findByFileName("wifi.npk"))->text(2),
              "Missing: radio");
    // Clicking without a target changes nothing and shows the line.
    emit c().packageList->itemClicked(c().packageList->topLevelItem(0), 0);
    // Row 0 is dhcp.npk, first in catalogue order, which is why its dependency line is expected
    // next.
    EXPECT_EQ(catalogue.rowImage(0), RowImage::NoTarget);
    EXPECT_EQ(c().statusText->text(), "dhcp depends on system (0.0 - any)");
}

TEST_F(WindowEventsTest, KeysInThePackageListShowTheLineOfTheMarkedRowAndSpaceToggles) {
    openWindow();
    Target& t = announceAndSelect(router(1));
    t.packageDir = m_packages.path();
    window().refreshControls();
    window().refreshPackageMarks();
    QTreeWidget* list = c().packageList;
    list->setFocus();
    // Sets the starting row without a click, so nothing is selected yet; Down then moves from
    // dhcp.npk to ntp.npk.
    list->setCurrentItem(list->topLevelItem(row("dhcp.npk")));
    QTest::keyClick(list, Qt::Key_Down);
    settle();
    // The line follows the mark once the key has moved it.
    EXPECT_EQ(c().statusText->text(), "ntp depends on system (0.0 - any)");
    QTest::keyClick(list, Qt::Key_Space);
    settle();
    // Space acts on the current row and the rules add system.npk. dhcp.npk is absent because
    // passing over a row with the keys does not select it.
    EXPECT_EQ(t.packages, (std::vector<std::string>{"ntp.npk", "system.npk"}));
}

TEST_F(WindowEventsTest, AContradictionStopsTheCascadeAndTheStatusLineSaysSo) {
    // Each selection among these undoes the one that asked for it; a click on f103.npk starts
    // the endless round.
    const Version v1 = 0x01006600, v2 = 0x02006600, v3 = 0x03006600;
    // These four files join the three from SetUp, so ntp.npk is still there for the ordinary click
    // at the end.
    PackageFileWriter()
        .conflicts({{"f", v1, v2}})
        .conflicts({{"f", 0, v2}})
        .dependencies({{"d", 0, 0}, {"e", v3, v3}, {"c", v2, 0}})
        .dependencies({{"e", v1, v1}, {"b", 0, 0}, {"a", v1, 0}})
        .writeTo(m_packages.file("f100.npk"));
    PackageFileWriter()
        .conflicts({{"e", 0, 0}})
        .packagePart("e", v1)
        .writeTo(m_packages.file("f101.npk"));
    PackageFileWriter()
        .packagePart("d", v3)
        .dependencies({{"f", 0, v2}, {"c", v2, 0}, {"d", 0, v2}})
        .dependencies({{"b", v1, 0}, {"e", 0, 0}, {"c", 0, v3}})
        .dependencies({{"e", v2, v3}, {"d", v1, 0}, {"f", v3, v3}})
        .writeTo(m_packages.file("f102.npk"));
    // Closes the circle: f103.npk names d, which only f102.npk provides; f102.npk names e, which
    // only f101.npk provides, as v1; and f103.npk conflicts with e from 0 to v3, which covers that
    // v1.
    PackageFileWriter()
        .packagePart("b", v3)
        .conflicts({{"e", 0, v3}})
        .packagePart("f", v2)
        .dependencies({{"d", v2, 0}, {"a", 0, 0}, {"d", v1, 0}})
        .writeTo(m_packages.file("f103.npk"));
    openWindow();
    Target& t = announceAndSelect(router(1));
    t.packageDir = m_packages.path();
    window().refreshControls();
    window().refreshPackageMarks();
    QTreeWidget* list = c().packageList;
    QTreeWidgetItem* item = list->topLevelItem(row("f103.npk"));
    // Brings the row into view first, as a click at a rectangle outside the viewport would not
    // land on it.
    list->scrollToItem(item);
    // An item view takes its mouse events on the viewport, and visualItemRect is in viewport
    // coordinates, so the click goes there and not to the list.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    settle();
    EXPECT_TRUE(m_log.containsPrefix("selection loop, stopped at "));
    // Only the start and the end of the message are compared; what stands between them is left
    // open.
    EXPECT_TRUE(c().statusText->text().startsWith("Selection stopped at "))
        << c().statusText->text().toStdString();
    EXPECT_TRUE(c().statusText->text().endsWith(
        ": the dependencies and conflicts of the packages contradict each other"));
    // The target's list is what the rows show.
    std::vector<std::string> ticked;
    for (int i = 0; i < window().catalogue().packageCount(); ++i) {
        if (window().catalogue().rowImage(i) == RowImage::Selected) {
            ticked.push_back(window().catalogue().package(i).fileName);
        }
    }
    // Where the cascade stops is not fixed, so the test asks only for agreement. Rows are
    // collected in catalogue order, so the target's list must have that order too and hold no
    // duplicates.
    EXPECT_EQ(t.packages, ticked);

    // A click that the rules complete shows the dependency line again.
    item = list->topLevelItem(row("ntp.npk"));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    settle();
    EXPECT_EQ(c().statusText->text(), "ntp depends on system (0.0 - any)");
}

TEST_F(WindowEventsTest, TypedAddressesSurviveARowUpdateOfTheShownTarget) {
    openWindow();
    // A copy, unlike in the other tests: it supplies the MAC address as the key, and the record
    // the window changed is looked up again below.
    Target t = router(1);
    announceAndSelect(t);
    c().address->setText("10.9.8.7");
    c().prefix->setText("16");
    // A new status changes the row; the window reads the edits before it refreshes.
    window().targetList().setStatus(t.mac, {TargetStatus::Installing, 10, 0, "starting"});
    settle();
    EXPECT_TRUE(m_log.contains("changing router"));
    Target* listed = window().targetList().find(t.mac);
    // inet_addr gives network byte order, so the record holds the bytes 10, 9, 8, 7 in that order
    // in memory.
    EXPECT_EQ(listed->ipAddress, inet_addr("10.9.8.7"));
    EXPECT_EQ(listed->prefixLength, 16u);
    EXPECT_EQ(c().address->text(), "10.9.8.7");
}

TEST_F(WindowEventsTest, CheckBoxesChangeTheTargetAndTheControlsFollow) {
    openWindow();
    Target& t = announceAndSelect(router(1));
    // Keeping the configuration locks the address and the script box; the second click below
    // clears the flag again.
    c().keepConfig->click();
    EXPECT_TRUE(t.keepConfig);
    EXPECT_TRUE(c().address->isReadOnly());
    EXPECT_FALSE(c().useScript->isEnabled());
    c().keepConfig->click();
    EXPECT_FALSE(t.keepConfig);
    c().scriptPath->setReadOnly(false);
    c().scriptPath->setText("/tmp/a.rsc");
    c().address->setText("192.168.1.5");
    // When this click returns, the path and the address entered above are in the record along with
    // the flag.
    c().useScript->click();
    EXPECT_TRUE(t.useScript);
    EXPECT_EQ(t.scriptPath, "/tmp/a.rsc");
    EXPECT_EQ(t.ipAddress, inet_addr("192.168.1.5"));
    EXPECT_FALSE(c().scriptPath->isReadOnly());
    EXPECT_TRUE(c().scriptPicker->isEnabled());
    c().applyDefault->click();
    EXPECT_TRUE(t.applyDefaultConfig);
    EXPECT_FALSE(c().baud->isEnabled());
    // Applying the default configuration locks the script box even though it was ticked just
    // before.
    EXPECT_FALSE(c().useScript->isEnabled());
}

}  // namespace
}  // namespace vantrell::test
