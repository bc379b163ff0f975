// Net booting without the privilege to bind its ports, as an operator without it runs the
// window: this test program runs itself again as nobody, with no capabilities, in a network
// namespace of its own where a simulated router waits on the other side of the cable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <climits>

#include "Desktop.h"
#include "ModalHandler.h"
#include "app/ControlIds.h"
#include "app/MainWindow.h"
#include "app/ThreadedServices.h"
#include "localdisk/DiskContext.h"
#include "localdisk/DriveTable.h"
#include "packages/Version.h"
#include "runtime/Registry.h"
#include "support/Netns.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

// The directory the run as nobody works in: its settings, runtime directory and packages.
constexpr const char* kOperatorDirVariable = "VANTRELL_OPERATOR_DIR";
// The same text goes to the simulator as --mac and is compared with column 1 of the target list,
// so it has to be spelled the way the window prints it.
constexpr const char* kRouterMac = "02:52:53:00:00:01";

// The kernel's own link to the running program, so the path holds whatever directory the process
// is in. readlink writes no terminating zero, which is why the string is built from its returned
// length; a failure gives an empty string.
std::string selfPath() {
    char path[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The half that runs as root: it lays out the directory and the cable, then starts this same
// binary as nobody with only the disabled test below selected, and judges that run by its exit
// status and log.
TEST(NetBootPrivilegeRootTest, WithoutThePortPrivilegeTheWindowStaysAndSaysWhatToDo) {
    if (std::getenv("VANTRELL_NO_DESKTOP") != nullptr) {
        GTEST_SKIP() << "no display with a window manager";
    }
    VANTRELL_REQUIRE_ROOT();
    TempDir dir;
    // nobody has to create config, runtime and data in here. chmod sets the mode exactly, where a
    // mode passed at creation would be cut by the umask.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir.file("packages").c_str(), 0755), 0);
    PackageFileWriter file;
    file.packagePart("system", parseVersion("7.15.3")).description("system package");
    file.raw(std::string(20000, 'p'));
    file.writeTo(dir.file("packages/system.npk"));
    // Root writes the package and nobody reads it, so the mode must not depend on root's umask.
    ASSERT_EQ(chmod(dir.file("packages/system.npk").c_str(), 0644), 0);

    std::unique_ptr<NetnsPair> pair = NetnsPair::create();
    ASSERT_NE(pair, nullptr);
    pair->spawnInClient({VANTRELL_BINARY_DIR "/tools/router-sim/router-sim", "--interface",
                         pair->clientInterface(), "--mac", kRouterMac, "--label", "bench-1",
                         "--output", dir.file("files"), "--max-seconds", "90"},
                        dir.file("router-sim.log"));
    // The spawned run inherits this variable, so it is set before the spawn and removed right
    // after it, leaving the other tests of this process without it.
    setenv(kOperatorDirVariable, dir.path().c_str(), 1);
    // The run starts where nobody may be.
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    // Changing the user alone is not enough: with the bounding set emptied too, no capability can
    // come back when setpriv executes the test program. The DISABLED_ prefix keeps the inner test
    // out of normal runs, hence the extra flag next to the filter.
    pid_t operatorRun = pair->spawnInServer(
        {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--inh-caps=-all",
         "--bounding-set=-all", "--", selfPath(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=NetBootPrivilegeRootTest.DISABLED_AsAnOperatorWithoutThePrivilege"},
        dir.file("operator.log"));
    unsetenv(kOperatorDirVariable);
    int status = pair->waitSpawned(operatorRun, 120000);
    std::string log = readFile(dir.file("operator.log"));
    EXPECT_EQ(status, 0) << log;
    // An exit status of 0 is also what a run with no matching test or a skipped test gives, so the
    // OK line is the proof that the inner test ran. The name is cut short, which a substring
    // search allows.
    EXPECT_NE(log.find("[       OK ] NetBootPrivilegeRootTest.DISABLED_AsAnOperatorWithoutThePr"),
              std::string::npos)
        << log;
}

// The row of the simulated router, or -1.
int routerRow(const MainWindow& window) {
    // A row number holds only until the list changes, so callers look it up again each time
    // instead of keeping it.
    QTreeWidget* list = window.controls().targetList;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        if (list->topLevelItem(i)->text(1) == kRouterMac) {
            return i;
        }
    }
    return -1;
}

// Without a row the text is null and matches no status prefix, so a wait on it simply goes on
// polling until the router appears.
QString routerStatus(const MainWindow& window) {
    int row = routerRow(window);
    return row < 0 ? QString() : window.controls().targetList->topLevelItem(row)->text(2);
}

// Run by the test above, as nobody.
TEST(NetBootPrivilegeRootTest, DISABLED_AsAnOperatorWithoutThePrivilege) {
    const char* dirVariable = std::getenv(kOperatorDirVariable);
    // Started by hand with disabled tests enabled, the test stops here before it creates
    // directories or writes settings.
    ASSERT_NE(dirVariable, nullptr) << "runs inside NetBootPrivilegeRootTest only";
    ASSERT_EQ(std::getenv("VANTRELL_NO_DESKTOP"), nullptr) << "no display for the operator";
    // As root the bind could succeed, and the refusal checked below would never come.
    ASSERT_NE(geteuid(), 0u);
    std::string dir = dirVariable;
    // An existing directory fails the assertion too, so each run needs a fresh operator directory.
    // Mode 0700 is what the runtime directory has to have.
    for (const char* sub : {"/config", "/runtime", "/data"}) {
        ASSERT_EQ(mkdir((dir + sub).c_str(), 0700), 0) << sub;
    }
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/runtime").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    DriveSource none;
    // A directory just created and still empty stands in for sysfs, so the drive table does not
    // list the host's disks.
    none.sysfsRoot = dir + "/runtime";
    DiskContext disks;
    disks.drives = std::make_shared<DriveTable>(none);
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setNumber("PXE Enabled", 1);
        key.setNumber("PXE Client Address", inet_addr("192.168.88.20"));
        key.close();
    }
    ASSERT_EQ(chdir((dir + "/packages").c_str()), 0);
    StartOptions options;
    options.useCurrentDirectory = true;

    std::vector<BoxSeen> boxes;
    // In place before the window exists, because the error may come up as soon as it starts. It
    // lives to the end of the test, so a later message box would be recorded in boxes as well.
    ModalHandler answer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            boxes.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
            EXPECT_TRUE(pressKeysIn(box, "Return"));
        }
    });
    MainWindow window(options, std::make_unique<ThreadedServices>("", disks));
    // The callback does nothing, so a call of it leaves this process running for the checks after
    // window.close().
    window.setProcessEnd([](int) {});
    ASSERT_TRUE(waitWithEvents(
        [&] { return answer.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
        30000));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_TRUE(boxes[0].text.contains("bind bootp failed: Permission denied (13)"))
        << boxes[0].text.toStdString();
    // The window runs inside the test program here, so the path in the advice is that of this
    // binary.
    EXPECT_TRUE(boxes[0].text.contains("sudo setcap cap_net_bind_service=+ep " +
                                       QCoreApplication::applicationFilePath()))
        << boxes[0].text.toStdString();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.netBootStatus().label()->text(), "Net booting off: no privilege for port 67");

    // The settings dialog shows booting off for this run.
    bool shownOn = true;
    // Starts as true so that a handler that never reads the box fails the check below: the ASSERT
    // inside the lambda leaves only the lambda, not the test.
    ModalHandler settings([&](QWidget* dialog) {
        auto* box =
            dialog->findChild<QCheckBox*>(dialogControlName(kNetBootDialogName, kBootEnabledId));
        ASSERT_NE(box, nullptr);
        shownOn = box->isChecked();
        // Escape leaves the dialog without confirming it; the stored setting is checked at the
        // end.
        EXPECT_TRUE(pressKeysIn(dialog, "Escape"));
    });
    click(window.controls().netBoot);
    ASSERT_TRUE(waitWithEvents(
        [&] { return settings.handled() == 1 && QApplication::activeModalWidget() == nullptr; },
        30000));
    EXPECT_FALSE(shownOn);

    // Everything else works: the router on the cable is installed.
    ASSERT_TRUE(waitWithEvents([&] { return routerStatus(window).startsWith("Ready"); }, 10000));
    clickRow(window.controls().targetList, routerRow(window));
    ASSERT_TRUE(waitWithEvents([&] { return window.selectedTarget() != nullptr; }, 10000));
    runEvents(100);
    int system = window.catalogue().findByFileName("system.npk");
    ASSERT_GE(system, 0);
    // The index in the catalogue serves as the row in the package list.
    clickRow(window.controls().packageList, system);
    ASSERT_TRUE(waitWithEvents([&] { return window.catalogue().package(system).selected; }, 10000));
    click(window.controls().install);
    EXPECT_TRUE(
        waitWithEvents([&] { return routerStatus(window).startsWith("Waiting reboot"); }, 30000))
        << routerStatus(window).toStdString();
    // Still the one box from the start: the install raised no further message.
    EXPECT_EQ(boxes.size(), 1u);

    // Closing keeps the operator's setting: booting is tried again at the next start.
    window.close();
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    // The default of 0 makes a missing value fail here as well as a cleared one.
    EXPECT_EQ(key.getNumber("PXE Enabled", 0), 1u);
    key.close();
}

}  // namespace
}  // namespace vantrell::test
