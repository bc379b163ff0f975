// A run the technician reads at a glance: a router that stops answering says so on its row and
// its failure says what to do next; the Log window stamps each line with its arrival time and
// shows one router's lines alone.
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>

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
        ASSERT_TRUE(typeInto(c().address, "192.168.88.4" + std::to_string(number)));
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

}  // namespace
}  // namespace vantrell::test
