// The program's window over restarts, as the operator starts, moves and closes it under a
// window manager.
#include <arpa/inet.h>
#include <signal.h>

#include <QWidget>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ProgramFixture.h"
#include "app/DialogUnits.h"
#include "app/MainControls.h"
#include "app/PackageSets.h"
#include "runtime/Registry.h"
#include "support/WaitUntil.h"

namespace vantrell::test {
namespace {

class ProgramWindowTest : public ProgramFixture {};

// Opens the key anew for each read, because the program writes it from another process. 0xFFFFFFFF
// marks a value that is not there.
uint32_t storedNumber(const char* name) {
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    uint32_t value = key.getNumber(name, 0xFFFFFFFF);
    key.close();
    return value;
}

std::string storedText(const char* name) {
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    std::string value = key.getText(name, "");
    key.close();
    return value;
}

std::vector<std::string> storedSet(const std::string& name) {
    Registry key;
    // Package sets live in a subkey of the settings, each as a text list under the set's name; a
    // missing set reads as an empty list.
    key.open(RootKey::CurrentUser, std::string(kSettingsKeyPath) + "\\" + kPackageSetsSubkey);
    std::vector<std::string> list = key.getTextList(name, {});
    key.close();
    return list;
}

// Where the window lays out its "From:" field, inside the window.
QPoint directoryFieldCentre() {
    // The program's widgets belong to another process, so the same controls are laid out on a
    // widget that is never shown, with the window's font, and the field's place is read from
    // there. The point is returned by value, as the controls go with the probe.
    QWidget probe;
    MainControls c = MainControls::create(&probe, useWindowFont(&probe));
    return c.directory->geometry().center();
}

// The operator clicks into "From:", types a directory over what it shows and presses Enter.
void typeDirectory(unsigned long window, const std::string& directory) {
    QPoint field = directoryFieldCentre();
    std::string id = std::to_string(window);
    // Keys typed before the window has the keyboard go elsewhere.
    runCommand("xdotool windowactivate " + id, 10);
    ProgramFixture::waitForFocus(window);
    // The coordinates count from the window's own corner, so they hold wherever it stands. Ctrl+A
    // selects the old text, which the typing then replaces. The directory stands in single quotes
    // for the shell and must not contain one itself.
    runCommand("xdotool mousemove --window " + id + " " + std::to_string(field.x()) + " " +
                   std::to_string(field.y()) + " click 1 key --delay 30 ctrl+a type --delay 30 '" +
                   directory + "' && xdotool key --delay 30 Return",
               20);
}

// Compares each start's geometry and each close's stored height with those of the first run, so an
// error of even one pixel per restart, such as a frame counted twice, shows up.
TEST_F(ProgramWindowTest, PlacementStaysWhereItWasOverTenRestarts) {
    std::vector<Geometry> seen;
    std::vector<uint32_t> storedHeights;
    for (int run = 0; run < 10; ++run) {
        pid_t pid = start();
        unsigned long window = waitForWindow(pid);
        ASSERT_NE(window, 0u) << output();
        Geometry shown = settledGeometry(window);
        // Only the first run moves the window; the nine after it have to find the place from what
        // was stored.
        if (run == 0) {
            // The operator puts the window somewhere else and makes it taller.
            std::string id = std::to_string(window);
            runCommand("xdotool windowmove " + id + " 300 200 windowsize " + id + " " +
                           std::to_string(shown.width) + " " + std::to_string(shown.height + 60),
                       10);
            // Measured again, since the window manager may place the window a little off what was
            // asked; this reading is the one later starts must match.
            shown = settledGeometry(window);
        }
        seen.push_back(shown);
        ASSERT_EQ(closeWindow(pid, window), 0) << output();
        // Read after the program has ended, because it still writes its settings while closing.
        storedHeights.push_back(storedNumber("Rect H"));
    }
    for (size_t run = 1; run < seen.size(); ++run) {
        EXPECT_EQ(seen[run], seen[0]) << "start " << run + 1;
        EXPECT_EQ(storedHeights[run], storedHeights[0]) << "close " << run + 1;
    }
}

TEST_F(ProgramWindowTest, TermAndIntCloseTheWindowAsItsCloseButtonDoes) {
    TempDir stored;
    {
        // The block closes both keys before the first copy starts and reads them.
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setText("Package Path", stored.path());
        key.setNumber("Previous Address", inet_addr("192.168.88.31"));
        key.close();
        Registry sets;
        sets.open(RootKey::CurrentUser, std::string(kSettingsKeyPath) + "\\" + kPackageSetsSubkey);
        // The first entry is the directory, the rest are package files in it.
        sets.setTextList("bench set", {stored.path(), "system.npk"});
        sets.setTextList(kPreviousInstallSet, {stored.path(), "routing.npk"});
        sets.close();
    }
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        // A new directory in each round, so the second signal cannot pass on the path that the
        // first round stored.
        TempDir typed;
        pid_t pid = start();
        unsigned long window = waitForWindow(pid);
        ASSERT_NE(window, 0u) << output();
        // The click goes to a fixed place in the window, so the window must have stopped changing
        // first.
        settledGeometry(window);
        typeDirectory(window, typed.path());
        // All copies write to the same log; only what comes after this point belongs to the
        // closing being tested.
        size_t before = output().size();
        // 0 means the program caught the signal and closed by itself; ended by SIGTERM it would
        // give 128 + 15 = 143.
        EXPECT_EQ(endWith(pid, signal), 0) << output();
        std::string lines = output().substr(before);
        EXPECT_NE(lines.find("wm_close\nl: "), std::string::npos) << lines;

        // The next start has what the operator chose, and gives it back when it closes.
        pid = start();
        window = waitForWindow(pid);
        ASSERT_NE(window, 0u) << output();
        ASSERT_EQ(closeWindow(pid, window), 0) << output();
        EXPECT_EQ(storedText("Package Path"), typed.path());
        // Not touched by the operator in either round, so the value from the beginning must come
        // through every start and close.
        EXPECT_EQ(storedNumber("Previous Address"), inet_addr("192.168.88.31"));
        EXPECT_EQ(storedSet("bench set"), (std::vector<std::string>{stored.path(), "system.npk"}));
        EXPECT_EQ(storedSet(kPreviousInstallSet),
                  (std::vector<std::string>{stored.path(), "routing.npk"}));
    }
}

TEST_F(ProgramWindowTest, AMovedWindowIsStoredWhereItWentWithoutClosing) {
    pid_t pid = start();
    unsigned long window = waitForWindow(pid);
    ASSERT_NE(window, 0u) << output();
    Geometry first = settledGeometry(window);
    std::string id = std::to_string(window);
    runCommand("xdotool windowmove " + id + " 340 230 windowsize " + id + " " +
                   std::to_string(first.width) + " " + std::to_string(first.height + 40),
               10);
    Geometry moved = settledGeometry(window);
    // Without a real move the last comparison would hold even if nothing had been stored.
    ASSERT_NE(moved, first);
    // The place is written once the window has stayed put for a moment: the frame's left edge
    // near 340, its height with the 40 pixels added.
    waitUntil(
        [&] {
            uint32_t x = storedNumber("Rect X");
            // A range, because the frame's edge is stored while the move was asked of xdotool. A
            // missing value reads as 0xFFFFFFFF and fails the upper bound, so the wait goes on.
            return x >= 300 && x < 400 &&
                   storedNumber("Rect H") >= static_cast<uint32_t>(first.height + 40);
        },
        5000);
    // SIGKILL cannot be caught, so nothing is written on the way out and the next start has only
    // what was stored while the window was open. The status is 128 + 9 = 137.
    EXPECT_EQ(endWith(pid, SIGKILL), 128 + SIGKILL);

    pid = start();
    window = waitForWindow(pid);
    ASSERT_NE(window, 0u) << output();
    EXPECT_EQ(settledGeometry(window), moved);
    EXPECT_EQ(closeWindow(pid, window), 0) << output();
}

}  // namespace
}  // namespace vantrell::test
