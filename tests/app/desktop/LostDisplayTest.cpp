// The program loses its display (the X server goes, as at a log-out that takes the session
// down): what the operator changed before is in the store all the same.
#include <QCheckBox>
#include <QPushButton>
#include <QWidget>
#include <chrono>
#include <sstream>
#include <thread>

#include "ProgramFixture.h"
#include "XvfbDisplay.h"
#include "app/ControlIds.h"
#include "app/DialogUnits.h"
#include "app/MainControls.h"
#include "app/NetBootDialog.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

// The program's visible windows on the display xdotool talks to.
std::vector<unsigned long> windowsOf(pid_t pid) {
    std::istringstream found(
        runCommand("xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null", 5)
            .output);
    std::vector<unsigned long> ids;
    for (unsigned long id = 0; found >> id;) {
        ids.push_back(id);
    }
    return ids;
}

void clickIn(unsigned long window, QPoint at) {
    std::string id = std::to_string(window);
    runCommand("xdotool mousemove --window " + id + " " + std::to_string(at.x()) + " " +
                   std::to_string(at.y()) + " click 1",
               10);
}

class LostDisplayTest : public ProgramFixture {
public:
    void TearDown() override {
        if (!m_display.empty()) {
            setenv("DISPLAY", m_display.c_str(), 1);
        }
        ProgramFixture::TearDown();
    }
    std::string m_display;
};

TEST_F(LostDisplayTest, NetBootingSwitchedOnIsStoredWhenTheDisplayGoes) {
    // Where the window and the dialog lay out what the operator clicks.
    QWidget probe;
    QPoint netBootButton =
        MainControls::create(&probe, useWindowFont(&probe)).netBoot->geometry().center();
    NetBootDialog dialogProbe(nullptr, false, 0);
    QPoint enabledBox =
        dialogProbe.findChild<QCheckBox*>(dialogControlName(kNetBootDialogName, kBootEnabledId))
            ->geometry()
            .center();
    QPoint okButton =
        dialogProbe.findChild<QPushButton*>(dialogControlName(kNetBootDialogName, kDialogOkId))
            ->geometry()
            .center();

    // An X server of the test's own, without a window manager, which the test takes away.
    TestDisplay display;
    ASSERT_TRUE(display.start("1024x768x24"));
    m_display = std::getenv("DISPLAY");
    setenv("DISPLAY", display.name().c_str(), 1);
    // The program connects from inside its namespace. Under load a copy there has been seen
    // to find no display a moment after the display answered there: a copy that ends without
    // a window is started again, once the display answers there again.
    pid_t pid = -1;
    unsigned long window = 0;
    for (int attempt = 0; attempt < 3 && window == 0; ++attempt) {
        bool answers = false;
        for (int i = 0; i < 50 && !answers; ++i) {
            pid_t asking =
                m_pair->spawnInServer({"xdotool", "getdisplaygeometry"}, m_log.file("probe.log"));
            answers = waitForEnd(asking, 10000) == 0;
            if (!answers) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        ASSERT_TRUE(answers) << readFile(m_log.file("probe.log"));
        pid = start();
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (window == 0 && waitForEnd(pid, 0) == -1 &&
               std::chrono::steady_clock::now() < deadline) {
            window = waitForWindow(pid, 500);
        }
    }
    ASSERT_NE(window, 0u) << output();
    settledGeometry(window);

    clickIn(window, netBootButton);
    unsigned long dialog = 0;
    for (int i = 0; i < 400 && dialog == 0; ++i) {
        for (unsigned long id : windowsOf(pid)) {
            dialog = id != window ? id : dialog;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(dialog, 0u) << output();
    settledGeometry(dialog);
    clickIn(dialog, enabledBox);
    clickIn(dialog, okButton);
    for (int i = 0; i < 400 && windowsOf(pid).size() > 1; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_EQ(windowsOf(pid).size(), 1u) << "the dialog did not close";

    display.end();
    EXPECT_NE(waitForEnd(pid, 30000), -1) << "the program outlived its display";
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    EXPECT_EQ(key.getNumber("PXE Enabled", 0), 1u) << output();
    key.close();
}

}  // namespace
}  // namespace vantrell::test
