/*
 * Tests the start of the program, from the text of its command line to the box that ends it early.
 * The command line tests call the parser alone; the others use the window fixture, whose log, fake
 * services and runtime directory they share. For a refused start, the test takes a lock itself,
 * calls runProgram and checks the box, the exit code and the log. The last test raises a fatal
 * error on a worker thread while the test's own thread keeps handling events.
 */
#include <QThread>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "WindowFixture.h"
#include "WindowWait.h"
#include "app/FatalReporter.h"
#include "app/ProgramEntry.h"
#include "app/SingleInstance.h"
#include "app/StartOptions.h"
#include "install/InstallerPortLock.h"
#include "install/LinkHeader.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

TEST(CommandLine, CurrentDirectoryIsAPlainSubstringOtherwiseAllIsTheKernelPath) {
    struct Case {
        const char* text;
        bool useCurrentDirectory;
        const char* kernel;
    };
    // The switch counts wherever it stands in the text, even inside a longer word, and the kernel
    // path then stays empty: the a and b around it are dropped. Its case matters, so the spelling
    // with capitals is taken as a path. Quotes stay part of the path.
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
    // The arguments are joined with single spaces and without the program's name, so a path with a
    // space that was split in two comes back as one path. With the name alone the result is empty.
    char program[] = "vantrell";
    char first[] = "/srv/my";
    char second[] = "kernel";
    char* argv[] = {program, first, second};
    EXPECT_EQ(joinArguments(3, argv), "/srv/my kernel");
    EXPECT_EQ(joinArguments(1, argv), "");
}

class EntryTest : public WindowFixture {};

// Another copy of the program, or another installer on the link's port, holds its lock (here
// this test holds it): the program says so in one box and gives way before it makes its
// services, and the lock stays with the other.
TEST_F(EntryTest, AProgramThatHoldsWhatItNeedsIsNamedAndTheProgramGivesWay) {
    struct Case {
        const char* what;
        const char* commandLine;
        // Takes the other program's lock, held while the object lives.
        std::function<std::shared_ptr<void>()> hold;
        // True when a second lock in this process is refused (a lock is per open file).
        std::function<bool()> heldElsewhere;
        QString text;
    };
    const Case cases[] = {
        {"a second copy", "--current-directory",
         [this] {
             auto first = std::make_shared<SingleInstanceLock>();
             EXPECT_EQ(first->acquire(singleInstanceLockPath()),
                       SingleInstanceLock::Result::Acquired);
             EXPECT_EQ(singleInstanceLockPath(),
                       m_runtime.path() + "/SingleRorazidInstanceMutex.lock");
             return first;
         },
         [] {
             SingleInstanceLock again;
             return again.acquire(singleInstanceLockPath()) ==
                    SingleInstanceLock::Result::HeldElsewhere;
         },
         "QV Router Install Server is already running"},
        {"another installer on port 5000", "",
         [this] {
             // The pointer to void still destroys the lock as the type it was made with, so the
             // port is given back when the round's pointer goes.
             auto other = std::make_shared<InstallerPortLock>();
             EXPECT_EQ(other->acquire(kInstallerPort), InstallerPortLock::Result::Acquired);
             // A name of the network namespace, not a file of the user's runtime directory.
             EXPECT_NE(readFile("/proc/net/unix")
                           .find("@" + InstallerPortLock::name(kInstallerPort, "") + "\n"),
                       std::string::npos);
             return other;
         },
         [] {
             // This test is the other installer here, so the process named in the box is its own.
             InstallerPortLock again;
             return again.acquire(kInstallerPort) == InstallerPortLock::Result::HeldElsewhere;
         },
         QString::fromStdString("Another installer (process " + std::to_string(getpid()) +
                                ") already uses port 5000 on this computer; stop it first, or "
                                "every router would be offered twice")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to live to the end of the round: runProgram must find the lock taken, and so must
        // the check after it. It ends with the round, so the first lock is free again when the
        // port's case runs.
        std::shared_ptr<void> held = c.hold();
        m_log.clear();
        std::vector<BoxSeen> boxes;
        ModalHandler handler(answerBoxes(boxes, QMessageBox::Ok));
        bool servicesMade = false;
        int code = runProgram(c.commandLine, [&](const StartOptions&) {
            servicesMade = true;
            return std::make_unique<FakeServices>(m_services);
        });
        // Giving way ends with code 0, not with an error code.
        EXPECT_EQ(code, 0);
        EXPECT_FALSE(servicesMade);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Error");
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].icon, QMessageBox::NoIcon);
        EXPECT_EQ(boxes[0].buttons, QMessageBox::Ok);
        // The version line is logged even for a start that gives way, but no line beginning with
        // "cmd: " is.
        EXPECT_TRUE(m_log.contains("Version: 7.15.3(2024-07-24 11:43:50)"));
        EXPECT_FALSE(m_log.containsPrefix("cmd: "));
        EXPECT_TRUE(c.heldElsewhere());
    }
}

TEST_F(EntryTest, AFatalErrorOnAnotherThreadIsShownOnTheWindowThread) {
    std::vector<BoxSeen> boxes;
    bool onGuiThread = false;
    ModalHandler handler([&](QWidget* modal) {
        onGuiThread = QThread::currentThread() == QApplication::instance()->thread();
        answerBoxes(boxes, QMessageBox::Ok)(modal);
    });
    // Atomic because the worker sets it while this thread polls it.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        showFatalOnGuiThread("RegCreateKeyEx: Permission denied (13)");
        done = true;
    });
    // The box needs this thread to handle events, so the wait comes before the join. Joining first
    // would block the one thread that can show the box.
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
