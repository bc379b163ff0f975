// A run the technician reads at a glance: a router that stops answering says so on its row and
// its failure says what to do next; the Log window stamps each line with its arrival time and
// shows one router's lines alone.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTextBrowser>
#include <filesystem>

#include "ModalHandler.h"
#include "RouterRowFixture.h"
#include "app/LogWindow.h"

namespace vantrell::test {
namespace {

class ReadableRunTest : public RouterRowFixture {
protected:
    void installRouter(int number) {
        selectRouter(number);
        tickPackage("system.npk");
        ASSERT_TRUE(typeInto(c().address, "192.168.88." + std::to_string(40 + number)));
        ASSERT_TRUE(typeInto(c().prefix, "24"));
        std::vector<BoxSeen> boxes;
        ModalHandler yes(answerBoxes(boxes, QMessageBox::Yes));
        yes.repeat();
        click(c().install);
        ASSERT_TRUE(waitWithEvents(
            [&] { return !status(number).isEmpty() && !status(number).startsWith("Ready"); },
            10000))
            << diagnostics();
    }
};

TEST_F(ReadableRunTest, ASilentRouterShowsNoAnswerOnItsRowAndItsFailureTellsTheNextStep) {
    addPackage("system.npk", "system", 200000);
    openWindow();
    pid_t routers = startRouters(1, 100, "bench-{n}", {"--silent-at", "retr:10"});
    ASSERT_TRUE(waitForStatus(1, "Ready", 5000)) << diagnostics();
    installRouter(1);

    // From 5 s of silence the row counts the seconds instead of showing a frozen percentage.
    ASSERT_TRUE(waitForStatus(1, "no answer for ", 15000)) << status(1).toStdString();
    QRegularExpression counting("^no answer for (\\d+) s$");
    QRegularExpressionMatch first = counting.match(status(1));
    ASSERT_TRUE(first.hasMatch()) << status(1).toStdString();
    EXPECT_GE(first.captured(1).toInt(), 5);
    EXPECT_LT(first.captured(1).toInt(), 8);
    ASSERT_TRUE(waitWithEvents(
        [&] {
            QRegularExpressionMatch now = counting.match(status(1));
            return now.hasMatch() && now.captured(1).toInt() > first.captured(1).toInt();
        },
        5000))
        << status(1).toStdString();

    // The time-out fails it, and the status bar says what to look at.
    ASSERT_TRUE(waitForStatus(1, "Failed", 40000)) << status(1).toStdString();
    QString bar = c().statusText->text();
    EXPECT_TRUE(bar.startsWith("bench-1 (" + QString::fromStdString(routerMac(1)) +
                               "): Installation failed: No response from router, timeout."))
        << bar.toStdString();
    EXPECT_TRUE(bar.contains("cable")) << bar.toStdString();
    EXPECT_TRUE(bar.contains("restarted")) << bar.toStdString();
    kill(routers, SIGTERM);
}

TEST_F(ReadableRunTest, TheLogWindowStampsEachLineAndShowsOneRoutersLinesAlone) {
    addPackage("system.npk", "system", 20000);
    openWindow();
    // Addresses no other test of this program uses: the log keeps the lines of the tests before.
    pid_t routers = startMoreRouters(31, 2);
    ASSERT_TRUE(waitForStatus(31, "Ready", 5000) && waitForStatus(32, "Ready", 5000))
        << diagnostics();
    installRouter(31);
    ASSERT_TRUE(waitForStatus(31, "Waiting reboot", 20000)) << status(31).toStdString();

    click(c().log);
    LogWindow* log = nullptr;
    ASSERT_TRUE(waitWithEvents(
        [&] {
            log = m_window->findChild<LogWindow*>();
            return log != nullptr && log->isVisible();
        },
        5000));
    ASSERT_TRUE(waitForInput(log));
    // Every line after the time it arrived; the program's standard output keeps its lines bare.
    QRegularExpression stamped("^\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d  .");
    QStringList all = log->text()->toPlainText().split('\n');
    ASSERT_GT(all.size(), 5);
    for (const QString& line : all) {
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    }
    EXPECT_FALSE(all.filter(QRegularExpression("  prepare ok$")).isEmpty())
        << all.join('\n').toStdString();
    bool bare = false;
    for (const std::string& line : m_logLines.lines()) {
        bare = bare || line == "prepare ok";
    }
    EXPECT_TRUE(bare);

    // Router 31's address, as the list shows it, in the filter: its install's lines alone.
    std::string mac = routerMac(31);
    ASSERT_TRUE(typeInto(log->filter(), mac));
    ASSERT_TRUE(waitWithEvents([&] { return log->filter()->text().toStdString() == mac; }, 3000));
    runEvents(200);
    QStringList one = log->text()->toPlainText().split('\n');
    EXPECT_EQ(one.filter(QRegularExpression("  prepare ok$")).size(), 1)
        << one.join('\n').toStdString();
    EXPECT_EQ(one.filter("add pack").size(), 0) << one.join('\n').toStdString();
    EXPECT_EQ(one.filter(QString::fromStdString(routerMac(32))).size(), 0)
        << one.join('\n').toStdString();
    EXPECT_LT(one.size(), all.size());

    // Router 32's address: none of router 31's install.
    ASSERT_TRUE(typeInto(log->filter(), routerMac(32)));
    runEvents(200);
    EXPECT_EQ(log->text()->toPlainText().split('\n').filter("prepare ok").size(), 0);
    kill(routers, SIGTERM);
}

TEST_F(ReadableRunTest, TheHelpAndTheNetBootingDialogSpeakOfRoutersAndNameAGuideThatIsThere) {
    openWindow();
    QString help;
    {
        ModalHandler read([&](QWidget* dialog) {
            if (auto* text = dialog->findChild<QTextBrowser*>()) {
                help = text->toPlainText();
            }
            pressKeysIn(dialog, "Escape");
        });
        click(c().help);
        ASSERT_TRUE(waitWithEvents([&] { return read.handled() == 1 && !help.isEmpty(); }, 10000));
        ASSERT_TRUE(
            waitWithEvents([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
    }
    for (const char* word : {"PC's BIOS", "PC router", "telnet", "\r"}) {
        EXPECT_FALSE(help.contains(word)) << word;
    }
    QString guide = help.section('\n', 1, 1);
    ASSERT_TRUE(guide.startsWith("User guide: file://")) << guide.toStdString();
    std::string path = guide.mid(QString("User guide: file://").size()).toStdString();
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;

    // Net booting says what its Count is for.
    QStringList labels;
    {
        ModalHandler read([&](QWidget* dialog) {
            for (QLabel* label : dialog->findChildren<QLabel*>()) {
                labels << label->text();
            }
            pressKeysIn(dialog, "Escape");
        });
        click(c().netBoot);
        ASSERT_TRUE(waitWithEvents([&] { return read.handled() == 1; }, 10000));
        ASSERT_TRUE(
            waitWithEvents([] { return QApplication::activeModalWidget() == nullptr; }, 10000));
    }
    EXPECT_TRUE(labels.contains("Client IP address:")) << labels.join(" | ").toStdString();
    EXPECT_FALSE(labels.filter("how many routers may boot at once").isEmpty())
        << labels.join(" | ").toStdString();
}

}  // namespace
}  // namespace vantrell::test
