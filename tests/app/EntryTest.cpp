#include <QThread>
#include <atomic>
#include <thread>

#include "WindowFixture.h"
#include "WindowWait.h"
#include "app/FatalReporter.h"
#include "app/ProgramEntry.h"
#include "app/SingleInstance.h"
#include "app/StartOptions.h"
#include "install/InstallerPortLock.h"
#include "install/LinkHeader.h"

namespace vantrell::test {
namespace {

TEST(CommandLine, CurrentDirectoryIsAPlainSubstringOtherwiseAllIsTheKernelPath) {
    struct Case {
        const char* text;
        bool useCurrentDirectory;
        const char* kernel;
    };
    const Case cases[] = {
        {"", false, ""},
        {"--current-directory", true, ""},
        {"a --current-directory b", true, ""},
        {"x--current-directoryy", true, ""},
        {"--Current-Directory", false, "--Current-Directory"},
        {"/srv/boot/kernel", false, "/srv/boot/kernel"},
        {"\"/srv/my kernel\"", false, "\"/srv/my kernel\""},
    };
    for (const Case& k : cases) {
        StartOptions options = parseCommandLine(k.text);
        EXPECT_EQ(options.useCurrentDirectory, k.useCurrentDirectory) << k.text;
        EXPECT_EQ(options.kernelOverridePath, k.kernel) << k.text;
    }
    char program[] = "vantrell";
    char first[] = "/srv/my";
    char second[] = "kernel";
    char* argv[] = {program, first, second};
    EXPECT_EQ(joinArguments(3, argv), "/srv/my kernel");
    EXPECT_EQ(joinArguments(1, argv), "");
}

class EntryTest : public WindowFixture {};

TEST_F(EntryTest, ASecondInstanceSaysSoAndGivesWay) {
    // The first instance is this test, holding the lock.
    SingleInstanceLock first;
    ASSERT_EQ(first.acquire(singleInstanceLockPath()), SingleInstanceLock::Result::Acquired);
    EXPECT_EQ(singleInstanceLockPath(), m_runtime.path() + "/SingleRorazidInstanceMutex.lock");

    std::vector<BoxSeen> boxes;
    ModalHandler handler(answerBoxes(boxes, QMessageBox::Ok));
    bool servicesMade = false;
    int code = runProgram("--current-directory", [&](const StartOptions&) {
        servicesMade = true;
        return std::make_unique<FakeServices>(m_services);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(servicesMade);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "QV Router Install Server is already running");
    EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
    EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
    EXPECT_TRUE(m_log.contains("Version: 7.15.3(2024-07-24 11:43:50)"));
    EXPECT_FALSE(m_log.containsPrefix("cmd: "));

    // A second lock in this process conflicts too: the lock is per open file.
    SingleInstanceLock again;
    EXPECT_EQ(again.acquire(singleInstanceLockPath()), SingleInstanceLock::Result::HeldElsewhere);
}

TEST_F(EntryTest, AnotherInstallerOnTheLinksPortSaysSoAndGivesWay) {
    // The other installer is this test, holding the lock of port 5000 in this namespace.
    InstallerPortLock other;
    ASSERT_EQ(other.acquire(kInstallerPort), InstallerPortLock::Result::Acquired);
    EXPECT_EQ(InstallerPortLock::path(kInstallerPort).rfind(m_runtime.path() + "/", 0), 0u);

    std::vector<BoxSeen> boxes;
    ModalHandler handler(answerBoxes(boxes, QMessageBox::Ok));
    bool servicesMade = false;
    int code = runProgram("", [&](const StartOptions&) {
        servicesMade = true;
        return std::make_unique<FakeServices>(m_services);
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(servicesMade);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text,
              QString::fromStdString("Another installer (process " + std::to_string(getpid()) +
                                     ") already uses port 5000 on this computer; stop it first, or "
                                     "every router would be offered twice"));
}

TEST_F(EntryTest, AFatalErrorOnAnotherThreadIsShownOnTheWindowThread) {
    std::vector<BoxSeen> boxes;
    bool onGuiThread = false;
    ModalHandler handler([&](QWidget* modal) {
        onGuiThread = QThread::currentThread() == QApplication::instance()->thread();
        answerBoxes(boxes, QMessageBox::Ok)(modal);
    });
    std::atomic<bool> done{false};
    std::thread worker([&] {
        showFatalOnGuiThread("RegCreateKeyEx: Permission denied (13)");
        done = true;
    });
    waitWithEvents([&] { return done.load(); }, 5000);
    worker.join();
    EXPECT_TRUE(onGuiThread);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].text, "RegCreateKeyEx: Permission denied (13)");
    EXPECT_EQ(boxes[0].icon, QMessageBox::Critical);
}

}  // namespace
}  // namespace vantrell::test
