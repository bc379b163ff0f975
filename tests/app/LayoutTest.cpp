/*
 * Tests where the window and its controls stand, at the smallest size, at a larger one and after a
 * start with a stored place. Control places are given in dialog units and turned into pixels by
 * the window's own units, so the expected values follow the font. The resize test records the
 * geometry at the smallest size and compares later geometry with that record. Stored places are
 * tested twice: as plain numbers through placeWindow, and through registry values that must be
 * written before the window opens.
 */
#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyleOptionButton>
#include <map>
#include <set>

#include "WindowFixture.h"
#include "app/ElidedText.h"
#include "app/UnattendedInstaller.h"
#include "app/WindowSettings.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class LayoutTest : public WindowFixture {};

// Finds a control by the object name made from its id; null when the window has none of that name.
QWidget* control(MainWindow& w, int id) {
    return w.findChild<QWidget*>(controlName(id));
}

TEST_F(LayoutTest, ControlsSitAtTheirTemplatePlacesWithTheirTexts) {
    openWindow();
    // At the template's width; a first start opens wider (below).
    window().resize(window().minimumClientSize().width(), window().height());
    settle();
    const DialogUnits& u = window().units();
    // A control's place in dialog units, not pixels. A null text means that the text is not
    // compared.
    struct Place {
        int id;
        int x, y, width, height;
        const char* text;
    };
    const Place places[] = {
        {kTargetListId, 7, 10, 205, 67, nullptr},
        {kStatusLabelId, 8, 77, 178, 8, nullptr},
        {kProgressId, 7, 86, 205, 10, nullptr},
        {kNetBootId, 7, 99, 49, 13, "Net booting"},
        {kInstallId, 111, 99, 49, 13, "Install"},
        {kCancelId, 163, 99, 49, 13, "Cancel"},
        {kHelpId, 351, 10, 46, 13, "Help"},
        {kLogId, 351, 25, 46, 13, "Log"},
        {kKeepConfigId, 217, 40, 87, 10, "Keep old configuration"},
        {kAddressId, 257, 53, 60, 12, nullptr},
        {kPrefixId, 328, 53, 14, 12, nullptr},
        {kGatewayId, 257, 68, 60, 12, nullptr},
        {kKeepBrandingId, 323, 71, 61, 10, "Keep branding"},
        {kApplyDefaultId, 323, 86, 75, 10, "Apply default config"},
        {kUseScriptId, 218, 100, 68, 10, "Configure script:"},
        {kScriptPathId, 287, 99, 93, 12, nullptr},
        {kScriptPickerId, 384, 99, 13, 13, "..."},
        {kSaveSetId, 135, 127, 45, 13, "Save set"},
        {kDeleteSetId, 184, 127, 45, 13, "Delete set"},
        {kDirectoryId, 31, 144, 152, 12, nullptr},
        {kBrowseId, 189, 144, 40, 13, "Browse..."},
        {kSelectAllId, 303, 144, 45, 13, "Select all"},
        {kSelectNoneId, 352, 144, 45, 13, "Select none"},
    };
    for (const Place& p : places) {
        // Checked with an assertion that ends the test, because the next line reads through the
        // pointer.
        QWidget* widget = control(window(), p.id);
        ASSERT_NE(widget, nullptr) << p.id;
        EXPECT_EQ(widget->geometry(), u.rect(p.x, p.y, p.width, p.height)) << p.id;
        if (p.text != nullptr) {
            // Read as a Qt property, so one line serves buttons, check boxes and labels alike
            // without a cast for each class.
            EXPECT_EQ(widget->property("text").toString(), p.text) << p.id;
        }
    }
    EXPECT_EQ(window().windowTitle(), "Quorvane Vantrell for Orvanel v7.15.3");
    EXPECT_FALSE(window().windowIcon().isNull());
    EXPECT_EQ(c().targetsGroup->title(), "Routers/Drives");
    EXPECT_EQ(c().packagesGroup->title(), "Packages");
    QStringList baud;
    for (int i = 0; i < c().baud->count(); ++i) {
        baud << c().baud->itemText(i);
    }
    EXPECT_EQ(baud, QStringList({"don't set", "110", "300", "1200", "2400", "4800", "9600", "19200",
                                 "38400", "57600", "115200"}));
    // The target list's columns and the package list's.
    QTreeWidgetItem* targetHeader = c().targetList->headerItem();
    EXPECT_EQ(targetHeader->text(0), "Label");
    EXPECT_EQ(targetHeader->text(1), "MAC address / Media");
    EXPECT_EQ(targetHeader->text(2), "Status");
    EXPECT_TRUE(c().targetList->header()->sectionsMovable());
    EXPECT_EQ(c().targetList->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(c().packageList->headerItem()->text(2), "Description");
    EXPECT_GE(c().packageList->columnWidth(2), 390);
}

// Where a check box draws its box and where its text starts, in the window.
std::pair<int, int> boxAndTextLeft(const QCheckBox* box) {
    // Asks the style where it would draw the parts, since a check box does not tell this itself.
    // The rectangles count from the check box's own left edge, so its x is added to make two boxes
    // comparable.
    QStyleOptionButton option;
    option.initFrom(box);
    option.text = box->text();
    int indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).left();
    int text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box).left();
    return {box->x() + indicator, box->x() + text};
}

TEST_F(LayoutTest, TheCheckBoxesRightOfTheTargetListLineUpBoxAndText) {
    openWindow();
    settle();
    const int column[] = {kInstallEveryReadyId, kNextAddressId, kKeepConfigId};
    auto* first = window().findChild<QCheckBox*>(QString::number(column[0]));
    ASSERT_NE(first, nullptr);
    for (int id : column) {
        auto* box = window().findChild<QCheckBox*>(QString::number(id));
        ASSERT_NE(box, nullptr) << id;
        // Compares both edges at once, the box's and the text's. Equal widget positions alone
        // would not prove that the texts line up.
        EXPECT_EQ(boxAndTextLeft(box), boxAndTextLeft(first)) << box->text().toStdString();
    }
}

TEST_F(LayoutTest, TheTargetListShowsSixteenCharacterLabelsAndEveryColumnWhole) {
    // These two drives fill the first rows; with the five routers announced below the list has
    // seven.
    m_services.drives = {drive(0, 2), drive(1, 3)};
    openWindow();
    // A first start opens as wide as the list needs to show its columns without scrolling.
    EXPECT_GT(window().width(), window().minimumClientSize().width());
    EXPECT_EQ(window().width(), window().preferredWidth());
    QTreeWidget* list = c().targetList;
    int columns = 0;
    for (int i = 0; i < list->columnCount(); ++i) {
        columns += list->columnWidth(i);
    }
    // If the columns together were wider than the viewport, the list would have to scroll
    // sideways.
    EXPECT_LE(columns, list->viewport()->width());

    // The second and third labels are exactly 16 characters long, as is the one announced last, so
    // the column is tried at its limit with different letters.
    const char* labels[] = {"Lab bench 01", "Lab bench 01, B2", "bench-16-rack-02", "r1"};
    // Goes up by one for each label, so every router gets an address of its own and thus a row of
    // its own.
    uint8_t last = 0x20;
    for (const char* label : labels) {
        announceAndSelect(router(last++, label));
    }
    Target& shown = announceAndSelect(router(last, "Office AP floor3"));
    window().targetList().setStatus(shown.mac, {TargetStatus::WaitingReboot, 10, 10, "Done"});
    settle();
    ASSERT_EQ(list->topLevelItemCount(), 7);
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        for (int column = 0; column < 3; ++column) {
            QModelIndex index = list->model()->index(row, column);
            EXPECT_FALSE(cellTextElided(list, index))
                << index.data().toString().toStdString() << " in column " << column;
        }
    }
    // A label too long for its column is cut short.
    announceAndSelect(router(0x40, "a label far longer than sixteen characters"));
    // Row 7 is the eighth, just added after the seven above. This also shows that the check can
    // report a cut text at all, which the loop's results rely on.
    EXPECT_TRUE(cellTextElided(list, list->model()->index(7, 0)));
}

TEST_F(LayoutTest, ALargerWindowWidensTheListsSharesItsHeightAndMovesTheControls) {
    openWindow();
    const DialogUnits& u = window().units();
    QSize minimum = window().minimumClientSize();
    // The smallest size is 406 by 252 dialog units, with one pixel more in height.
    EXPECT_EQ(minimum, QSize(u.x(406), u.y(252) + 1));
    EXPECT_EQ(window().minimumSize(), minimum);
    window().resize(minimum);
    settle();
    EXPECT_EQ(window().size(), minimum);

    // Looks the control up and reads its geometry at each call, so the same call gives the old
    // place before a resize and the new one after it.
    auto place = [&](int id) { return control(window(), id)->geometry(); };
    // The three groups differ in what extra width does to them: the first grow wider, the second
    // move right, the third do neither. Height is a separate matter, so a control that stays in
    // this sense can still move down.
    const int growing[] = {kTargetListId, kTargetsGroupId, kStatusLabelId, kProgressId,
                           kDirectoryId};
    const int moving[] = {
        kInstallId,      kCancelId,       kHelpId,   kLogId,       kKeepConfigId, kAddressId,
        kPrefixId,       kGatewayId,      kBaudId,   kUseScriptId, kScriptPathId, kScriptPickerId,
        kApplyDefaultId, kKeepBrandingId, kBrowseId, kSelectAllId, kSelectNoneId};
    const int staying[] = {kNetBootId, kSetsId, kSaveSetId, kDeleteSetId};
    // Taken at the smallest size, before the window grows. Both the larger layout and the return
    // to this size are judged by it.
    std::map<int, QRect> before;
    for (int id : growing)
        before[id] = place(id);
    for (int id : moving)
        before[id] = place(id);
    for (int id : staying)
        before[id] = place(id);

    window().resize(minimum.width() + 200, minimum.height() + 150);
    settle();
    EXPECT_EQ(window().size(), QSize(minimum.width() + 200, minimum.height() + 150));
    // The two lists share the 150 pixels more, the target list first: it takes 75 and the
    // controls under it and the lower half move down by as much; the choices right of the
    // list keep their height.
    const int routers = 75;
    const std::set<int> underTheList = {kStatusLabelId, kProgressId, kInstallId, kCancelId,
                                        kNetBootId};
    // How far a control moves down: 75 pixels if it began in the lower half, from 117 dialog units
    // on, or stands under the target list; otherwise 0.
    auto down = [&](int id) {
        bool lower = before[id].top() >= u.y(117);
        return lower || underTheList.count(id) != 0 ? routers : 0;
    };
    // The four numbers move the left, top, right and bottom edges. The target list keeps its top
    // and gets 200 more on the right and 75 more at the bottom. The directory field lies in the
    // lower half, so its top and bottom both move by 75 and its height stays the same.
    for (int id : growing) {
        int taller = id == kTargetListId || id == kTargetsGroupId ? routers : 0;
        EXPECT_EQ(place(id), before[id].adjusted(0, down(id), 200, down(id) + taller)) << id;
    }
    for (int id : moving)
        EXPECT_EQ(place(id), before[id].translated(200, down(id))) << id;
    for (int id : staying)
        EXPECT_EQ(place(id), before[id].translated(0, down(id))) << id;
    // The group box and the package list follow the rule: full width less the margins, down by
    // the target list's share, the height less the status bar's 20 pixels; the description
    // column takes the new width.
    int h = window().height();
    int w = window().width();
    // Both tops are those of the smallest size, 117 and 163 dialog units, moved down by the target
    // list's share. The heights then follow from the window's bottom edge, less the status bar and
    // a margin.
    int groupTop = u.y(117) + routers;
    int listTop = u.y(163) + routers;
    EXPECT_EQ(c().packagesGroup->geometry(),
              QRect(u.x(2), groupTop, w - 2 * u.x(2), h - 20 - groupTop - u.x(2)));
    EXPECT_EQ(c().packageList->geometry(),
              QRect(u.x(7), listTop, w - 2 * u.x(7), h - 20 - listTop - u.x(7)));
    EXPECT_EQ(c().statusBar->geometry(), QRect(0, h - 20, w, 20));

    // Back to the template's width, every control is at its place again; never smaller.
    window().resize(minimum.width() - 100, minimum.height() - 100);
    settle();
    EXPECT_EQ(window().size(), minimum);
    for (const auto& [id, rect] : before)
        EXPECT_EQ(place(id), rect) << id;
}

TEST(Placement, KeepsAStoredPlaceOnTheScreenAndBringsAnyOtherOntoIt) {
    constexpr int kMax = 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so its negative cannot be
    // written as one plain int number.
    constexpr int kMin = -2147483647 - 1;
    // The stored numbers are left, top and height of the window, then width and height of the
    // screen it was stored on. The width is not among them; it is given to placeWindow.
    struct Case {
        const char* name;
        StoredPlacement stored;
        QRect available;
        QRect want;
    };
    // With a width of 600 on a screen 800 wide, a stored left of 700 becomes 800 - 600 = 200, and
    // with a height of 400 a top of 500 becomes 600 - 400 = 200. A height of 900 is cut to the 600
    // available, which leaves 0 as the top. With the largest numbers, adding the width to the left
    // edge would overflow an int, so these rows also guard the arithmetic.
    const Case cases[] = {
        {"first run", {20, 20, 400, 0, 0}, {0, 0, 800, 600}, {20, 20, 600, 400}},
        {"same screen, off the edge, brought back",
         {700, 500, 400, 800, 600},
         {0, 0, 800, 600},
         {200, 200, 600, 400}},
        {"smaller screen moves up and left",
         {1500, 900, 400, 1920, 1080},
         {0, 0, 800, 600},
         {200, 200, 600, 400}},
        {"smaller screen shortens a tall window",
         {10, 100, 900, 1920, 1200},
         {0, 0, 1024, 600},
         {10, 0, 600, 600}},
        {"narrower only", {300, 10, 400, 1920, 600}, {0, 0, 800, 600}, {200, 10, 600, 400}},
        {"smaller but fits", {20, 20, 400, 1920, 1080}, {0, 0, 800, 600}, {20, 20, 600, 400}},
        // The same screen: a stored size no screen holds, edges near the ends of the range.
        {"taller than any screen",
         {20, 20, 16777215, 800, 600},
         {0, 0, 800, 600},
         {20, 0, 600, 600}},
        {"largest numbers", {kMax, kMax, kMax, 800, 600}, {0, 0, 800, 600}, {200, 0, 600, 600}},
        {"smallest numbers", {kMin, kMin, kMin, 800, 600}, {0, 0, 800, 600}, {0, 0, 600, 300}},
        {"left of and above the screen",
         {-50, -20, 400, 800, 600},
         {0, 0, 800, 600},
         {0, 0, 600, 400}},
        // A panel at the top and one at the left: the window stays clear of them.
        {"beside panels", {0, 0, 700, 1024, 768}, {60, 30, 964, 738}, {60, 30, 600, 700}},
        {"lower than the window's smallest",
         {20, 20, 400, 800, 200},
         {0, 0, 800, 200},
         {20, 0, 600, 300}},
        {"on a screen right of the first",
         {100, 100, 400, 1280, 1024},
         {1280, 0, 1280, 1024},
         {1280, 100, 600, 400}},
    };
    for (const Case& k : cases) {
        // Every case has a window 600 wide and at least 300 high. The minimum wins over the
        // screen: with 200 pixels available the window is still 300 high and starts at the top.
        EXPECT_EQ(placeWindow(k.stored, k.available, 600, 300), k.want) << k.name;
    }
}

TEST_F(LayoutTest, AWindowFromALargerScreenIsMovedOntoThisOne) {
    QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    {
        // Written and closed before the window opens, because the window takes its place from
        // these values as it starts.
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        // Every number is derived from the screen the test runs on, so the stored screen is larger
        // and the stored place lies outside on any machine.
        key.setNumber("Screen X", static_cast<uint32_t>(screen.width() + 1000));
        key.setNumber("Screen Y", static_cast<uint32_t>(screen.height() + 1000));
        key.setNumber("Rect X", static_cast<uint32_t>(screen.width() + 200));
        key.setNumber("Rect Y", static_cast<uint32_t>(screen.height() + 200));
        key.setNumber("Rect H", static_cast<uint32_t>(screen.height() + 500));
        key.close();
    }
    openWindow();
    QRect frame = window().frameGeometry();
    // The window is pushed left until its right edge meets the screen's. Its stored height is 500
    // pixels more than the screen has, so it is cut to the full height and has to start at the
    // top.
    EXPECT_EQ(frame.left(), screen.width() - window().width());
    EXPECT_EQ(frame.top(), 0);
    EXPECT_EQ(frame.height(), screen.height());
}

TEST_F(LayoutTest, AStoredPlaceNoScreenHoldsOpensTheWindowOnTheScreen) {
    // Sizes the settings command once took: painting a window of that height crashed at start.
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        // The stored screen has the size of the present one, so the numbers below must be caught
        // although the screen has not changed.
        key.setNumber("Screen X", static_cast<uint32_t>(screen.width()));
        key.setNumber("Screen Y", static_cast<uint32_t>(screen.height()));
        key.setNumber("Rect X", 2147483647);
        key.setNumber("Rect Y", 2147483600);
        key.setNumber("Rect H", 16777215);
        key.setNumber("Rect W", 2147483647);
        key.close();
    }
    openWindow();
    settle();
    // As tall as the screen, and as wide as it or as the window's narrowest, from its corner.
    QRect frame = window().frameGeometry();
    EXPECT_EQ(frame.topLeft(), screen.topLeft());
    EXPECT_EQ(frame.height(), screen.height());
    // On a screen narrower than the window's minimum the width stays at that minimum, so the
    // expected width is the larger of the two.
    EXPECT_EQ(window().width(), std::max(screen.width(), window().minimumWidth()));
}

}  // namespace
}  // namespace vantrell::test
