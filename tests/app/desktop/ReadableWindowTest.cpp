// The window read as a technician reads it on the test display: whole labels, columns and a
// window that the pointer makes wider, and the whole text of anything cut short as a tooltip.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTreeWidget>

#include "RouterRowFixture.h"
#include "packages/Version.h"
#include "runtime/LogHistory.h"
#include "support/PackageFileWriter.h"

namespace vantrell::test {
namespace {

// Routers whose disks take 400 kB/s spend some seconds over three files of this size.
constexpr size_t kRowPackageBytes = 1'000'000;
constexpr const char* kRowDiskSpeed = "400000";

class ReadableWindowTest : public RouterRowFixture {
public:
    void addDescribedPackage(const std::string& fileName, const std::string& name,
                             const std::string& description,
                             const std::vector<PackageFileWriter::Constraint>& dependencies = {}) {
        PackageFileWriter file;
        file.packagePart(name, parseVersion("7.15.3")).description(description);
        if (!dependencies.empty()) {
            file.dependencies(dependencies);
        }
        file.raw(std::string(2000, 'p'));
        file.writeTo(m_packages.file(fileName));
    }

    // The middle of a cell of a list, on the screen.
    static QPoint cellCentre(const QTreeWidget* list, int row, int column) {
        QRect rect = list->visualRect(list->model()->index(row, column));
        return list->viewport()->mapToGlobal(rect.center());
    }

    // Whether a cell's text, with the row's picture in column 0, fits its column.
    static bool fitsColumn(const QTreeWidget* list, int row, int column) {
        QString text = list->topLevelItem(row)->text(column);
        int picture = column == 0 ? list->iconSize().width() + 4 : 0;
        return list->fontMetrics().horizontalAdvance(text) + picture + 8 <=
               list->columnWidth(column);
    }
};

TEST_F(ReadableWindowTest, LabelsShowWholeAndWhatIsCutShortShowsWholeAsATooltip) {
    const std::string description =
        "The base system: kernel, drivers, console, configuration store and the services that "
        "every other package of the router builds on, with its own long description";
    addDescribedPackage("system.npk", "system", description);
    std::vector<PackageFileWriter::Constraint> many = {
        {"system", parseVersion("7.15.3"), parseVersion("7.15.3")}};
    for (int i = 1; i <= 6; ++i) {
        std::string name = "optional-feature-package-" + std::to_string(i);
        addDescribedPackage(name + ".npk", name, "a dependency");
        many.push_back({name, 0, 0xFFFFFFFF});
    }
    addDescribedPackage("extras.npk", "extras", "extras", many);
    openWindow();
    pid_t routers = startRouters(2, 100, "Lab bench 0{n}, B2");
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000) && waitForStatus(2, "Ready", 5000))
        << diagnostics();
    QTreeWidget* list = c().targetList;
    for (int number : {1, 2}) {
        EXPECT_EQ(list->topLevelItem(rowOf(number))->text(0),
                  QString("Lab bench 0%1, B2").arg(number));
        for (int column = 0; column < 3; ++column) {
            EXPECT_TRUE(fitsColumn(list, rowOf(number), column)) << number << ", " << column;
        }
        // A text shown whole has no tooltip.
        EXPECT_EQ(tooltipAt(cellCentre(list, rowOf(number), 0)).toStdString(), "") << number;
    }

    // The operator narrows the label column by its header's edge: the label is cut short and
    // its tooltip shows it whole.
    QHeaderView* header = list->header();
    int labelWidth = list->columnWidth(0);
    QPoint edge = header->viewport()->mapToGlobal(QPoint(
        header->sectionViewportPosition(0) + header->sectionSize(0) - 1, header->height() / 2));
    drag(edge, edge - QPoint(60, 0));
    EXPECT_NEAR(list->columnWidth(0), labelWidth - 60, 2);
    EXPECT_FALSE(fitsColumn(list, rowOf(1), 0));
    EXPECT_EQ(tooltipAt(cellCentre(list, rowOf(1), 0)).toStdString(), "Lab bench 01, B2");

    // The window grows wider by its frame's corner, and the lists with it.
    QRect frame = m_window->frameGeometry();
    int width = m_window->width();
    int listWidth = list->width();
    int packagesWidth = c().packageList->width();
    QPoint helpPlace = c().help->pos();
    QPoint corner = frame.bottomRight() - QPoint(1, 1);
    drag(corner, corner + QPoint(150, 0));
    ASSERT_TRUE(waitWithEvents([&] { return m_window->width() > width + 100; }, 3000))
        << "width " << m_window->width() << " was " << width;
    int grown = m_window->width() - width;
    EXPECT_EQ(list->width(), listWidth + grown);
    EXPECT_EQ(c().packageList->width(), packagesWidth + grown);
    EXPECT_EQ(c().help->pos(), helpPlace + QPoint(grown, 0));

    // A package description longer than its column shows whole as a tooltip.
    int system = m_window->catalogue().findByFileName("system.npk");
    ASSERT_GE(system, 0);
    c().packageList->scrollToItem(c().packageList->topLevelItem(system));
    EXPECT_FALSE(fitsColumn(c().packageList, system, 2));
    EXPECT_EQ(tooltipAt(cellCentre(c().packageList, system, 2)).toStdString(), description);

    // A dependency line longer than the status bar shows whole as a tooltip.
    int extras = m_window->catalogue().findByFileName("extras.npk");
    ASSERT_GE(extras, 0);
    c().packageList->scrollToItem(c().packageList->topLevelItem(extras));
    clickRow(c().packageList, extras);
    QString line = c().statusText->text();
    ASSERT_TRUE(line.startsWith("extras depends on system (7.15.3)")) << line.toStdString();
    ASSERT_GT(c().statusText->fontMetrics().horizontalAdvance(line), c().statusText->width());
    EXPECT_EQ(tooltipAt(c().statusText->mapToGlobal(c().statusText->rect().center())).toStdString(),
              line.toStdString());
    kill(routers, SIGTERM);
}

// The texts the status bar shows, left to right.
QString statusBarTexts(const QStatusBar* bar) {
    QStringList texts;
    for (const QLabel* label : bar->findChildren<QLabel*>()) {
        if (label->isVisible() && !label->text().isEmpty()) {
            texts << label->text();
        }
    }
    return texts.join(" | ");
}

// The percentage a row shows after "Installing ", or -1.
int shownPercent(const QString& status) {
    static const QRegularExpression pattern("^Installing (\\d+)%$");
    QRegularExpressionMatch match = pattern.match(status);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

TEST_F(ReadableWindowTest, EveryInstallShowsItsPercentageAndTheSelectedOneItsFileSpeedAndTimeLeft) {
    const char* files[] = {"system.npk", "dhcp.npk", "routing.npk"};
    // The picture shows this folder.
    usePackageFolder("orvanel-7.15.3-bench");
    for (const char* file : files) {
        std::string name(file);
        addPackage(name, name.substr(0, name.find('.')), kRowPackageBytes);
    }
    openWindow();
    pid_t routers = startRouters(3, 300, "Lab bench 0{n}", {"--disk-speed", kRowDiskSpeed});
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000) && waitForStatus(2, "Ready", 5000) &&
                waitForStatus(3, "Ready", 5000))
        << diagnostics();
    for (int number = 1; number <= 3; ++number) {
        selectRouter(number);
        for (const char* file : files) {
            tickPackage(file);
        }
        click(c().install);
        ASSERT_TRUE(waitForStatus(number, "Installing", 5000)) << diagnostics();
    }

    // Router 3 is selected; routers 1 and 2 show their own percentages as they go.
    const QRegularExpression detail("File [1-4] of [34], [0-9.]+ (B|kB|MB)/s, [0-9:]+ left");
    int first = shownPercent(status(1));
    ASSERT_GE(first, 0) << status(1).toStdString();
    ASSERT_TRUE(waitWithEvents(
        [&] {
            int now1 = shownPercent(status(1));
            int now2 = shownPercent(status(2));
            int now3 = shownPercent(status(3));
            return now1 > first && now1 < 100 && now2 > 0 && now2 < 100 && now3 > 0 && now3 < 100 &&
                   detail.match(statusBarTexts(c().statusBar)).hasMatch();
        },
        20000))
        << status(1).toStdString() << ", " << status(2).toStdString() << ", "
        << status(3).toStdString()
        << "; status bar: " << statusBarTexts(c().statusBar).toStdString() << "\n"
        << diagnostics();
    EXPECT_TRUE(savePicture(windowPicture(m_window.get()), "three-routers-installing.png"));

    // The status bar follows the selection: router 1's file, speed and time left.
    selectRouter(1);
    if (shownPercent(status(1)) >= 0) {
        EXPECT_TRUE(waitWithEvents(
            [&] { return detail.match(statusBarTexts(c().statusBar)).hasMatch(); }, 2000))
            << statusBarTexts(c().statusBar).toStdString();
    }
    for (int number = 1; number <= 3; ++number) {
        EXPECT_TRUE(waitForStatus(number, "Waiting reboot", 60000)) << number;
    }
    // Past the files, the detail goes.
    EXPECT_FALSE(detail.match(statusBarTexts(c().statusBar)).hasMatch());
    kill(routers, SIGTERM);
}

// A window's button by its text; nullptr when it has none.
QPushButton* buttonNamed(QWidget* window, const QString& text) {
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text && button->window() == window) {
            return button;
        }
    }
    return nullptr;
}

TEST_F(ReadableWindowTest, TheLogButtonShowsTheLogNewestLastToSelectAndCopy) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    pid_t routers = startRouters(1);
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000)) << diagnostics();
    QPushButton* logButton = buttonNamed(m_window.get(), "Log");
    ASSERT_NE(logButton, nullptr);
    click(logButton);
    QWidget* logWindow = nullptr;
    ASSERT_TRUE(waitWithEvents(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible() && top->windowTitle() == "Log") {
                    logWindow = top;
                }
            }
            return logWindow != nullptr;
        },
        10000));
    auto* pane = logWindow->findChild<QPlainTextEdit*>();
    ASSERT_NE(pane, nullptr);
    EXPECT_TRUE(pane->isReadOnly());

    // Lines logged on the service threads during an install come in as they happen.
    selectRouter(1);
    tickPackage("system.npk");
    click(c().install);
    ASSERT_TRUE(waitForStatus(1, "Waiting reboot", 20000)) << diagnostics();
    ASSERT_TRUE(waitWithEvents([&] { return pane->toPlainText().contains("format ok"); }, 3000))
        << pane->toPlainText().toStdString();
    QString text = pane->toPlainText();
    EXPECT_LT(text.indexOf("script: "), text.indexOf("prepare ok"));
    EXPECT_LT(text.indexOf("prepare ok"), text.indexOf("format ok"));
    // Newest last: the pane ends with the last line the log wrote.
    runEvents(300);
    std::string newest = LogHistory::instance().linesAfter(0).lines.back();
    EXPECT_TRUE(pane->toPlainText().endsWith(QString::fromStdString(newest)))
        << newest << "\n"
        << pane->toPlainText().right(200).toStdString();

    EXPECT_TRUE(saveScreen(VANTRELL_BINARY_DIR "/log-window.png"));

    // Selected with the keyboard and copied: the clipboard holds the lines.
    QApplication::clipboard()->clear();
    click(pane);
    ASSERT_TRUE(pressKeysIn(logWindow, "ctrl+a"));
    pressKeys("ctrl+c");
    ASSERT_TRUE(waitWithEvents([] { return !QApplication::clipboard()->text().isEmpty(); }, 2000));
    QString copied = QApplication::clipboard()->text();
    // Each line after the time it arrived.
    EXPECT_TRUE(
        copied.contains(QRegularExpression("\n\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  prepare ok\n")) &&
        copied.contains(QRegularExpression("\n\\d\\d:\\d\\d:\\d\\d\\.\\d{3}  format ok\n")))
        << copied.right(300).toStdString();
    EXPECT_TRUE(pane->toPlainText().startsWith(copied.left(200)));
    // "Copy all" copies the whole log.
    QApplication::clipboard()->clear();
    QPushButton* copyAll = buttonNamed(logWindow, "Copy all");
    ASSERT_NE(copyAll, nullptr);
    click(copyAll);
    ASSERT_TRUE(waitWithEvents([] { return !QApplication::clipboard()->text().isEmpty(); }, 2000));
    EXPECT_EQ(QApplication::clipboard()->text(), pane->toPlainText());
    kill(routers, SIGTERM);
}

}  // namespace
}  // namespace vantrell::test
