// GoogleTest main for the window tests driven as an operator drives the window: one
// QApplication on a private Xvfb display with the openbox window manager, both started and
// ended by this program. Without either the tests are skipped, or fail under CI.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "XvfbDisplay.h"
#include "support/Netns.h"
#include "support/TempDir.h"
#include "support/WaitUntil.h"

namespace {

bool managesTheScreen() {
    return vantrell::test::runCommand("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null", 5)
               .output.find("window id") != std::string::npos;
}

// Starts openbox on the display named by DISPLAY and waits, at most 30 s, until it manages
// the screen. An openbox that ends before it does is started again, once.
pid_t startWindowManager() {
    pid_t pid = -1;
    int starts = 0;
    bool managed = vantrell::test::waitUntil(
        [&] {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
            }
            if (pid <= 0 && starts < 2) {
                ++starts;
                pid = vantrell::test::startQuietly({"openbox", "--sm-disable"});
            }
            return pid > 0 && managesTheScreen();
        },
        30000);
    if (managed) {
        return pid;
    }
    vantrell::test::endQuietly(pid);
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            ::testing::InitGoogleTest(&argc, argv);
            return RUN_ALL_TESTS();
        }
    }
    vantrell::test::TestDisplay display;
    pid_t manager = -1;
    if (display.start()) {
        setenv("DISPLAY", display.name().c_str(), 1);
        manager = startWindowManager();
    }
    if (manager <= 0 && vantrell::test::underCi()) {
        // Under CI a desktop test that cannot run fails instead of skipping.
        fprintf(stderr, "Xvfb with openbox could not be started\n");
        return 1;
    }
    if (manager <= 0) {
        fprintf(stderr, "Xvfb with openbox could not be started; the desktop tests skip\n");
        setenv("VANTRELL_NO_DESKTOP", "1", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    } else {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    vantrell::test::endQuietly(manager);
    display.end();
    return result;
}
