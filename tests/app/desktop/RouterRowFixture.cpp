/*
 * Drives the real main window through clicks and typing while simulated routers answer from the
 * other namespace of a pair. A router is known by its number: routerMac turns it into an address,
 * by which rowOf finds its row and routerFile its directory. SetUp makes the directories and the
 * pair; a test then adds its packages, opens the window and starts a simulator. The helpers that
 * click also wait for the window's own state to change, because a click is handled only when
 * events run. Row numbers are looked up afresh at each use.
 */
#include "RouterRowFixture.h"

#include <arpa/inet.h>
#include <unistd.h>

#include "UserDirectories.h"
#include "app/ThreadedServices.h"
#include "localdisk/DriveTable.h"
#include "packages/Version.h"
#include "runtime/Registry.h"
#include "support/PackageFileWriter.h"

namespace vantrell::test {

// A skip or a failed ASSERT here keeps the test body from running, but TearDown still runs.
void RouterRowFixture::SetUp() {
    if (std::getenv("VANTRELL_NO_DESKTOP") != nullptr) {
        GTEST_SKIP() << "no display with a window manager";
    }
    VANTRELL_REQUIRE_ROOT();
    useOwnUserDirectories(m_config.path(), m_runtime.path());
    // No drives: this machine's disks have no place in the test.
    m_disks.drives = noDrives(m_runtime.path());
    m_pair = NetnsPair::create();
    ASSERT_NE(m_pair, nullptr);
}

// The window goes first, while the directories, the disks and the pair it was made with still
// exist. Both pointers may be null here, after a SetUp that stopped early, and reset accepts that.
void RouterRowFixture::TearDown() {
    m_window.reset();
    m_folder.reset();
}

// The settings are written and closed before the window is made. Packages belong in packageDir()
// by then, and usePackageFolder comes earlier still, since the directory is entered here.
void RouterRowFixture::openWindow() {
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setNumber("PXE Client Address", inet_addr("192.168.88.20"));
        key.close();
    }
    // Held to the end of the function, so the window and its services are made inside. On Linux a
    // socket stays in the namespace it was created in, and a new thread starts in its creator's.
    auto inside = m_pair->enterServer();
    StartOptions options;
    options.useCurrentDirectory = true;
    // This changes the directory of the whole process, and nothing here changes it back.
    ASSERT_EQ(chdir(packageDir().c_str()), 0);
    m_window =
        std::make_unique<MainWindow>(options, std::make_unique<ThreadedServices>("", m_disks));
    // The callback ignores its argument and returns, so a call of it leaves the test program
    // running.
    m_window->setProcessEnd([](int) {});
    ASSERT_TRUE(waitWithEvents([&] { return m_window->isActiveWindow(); }, 20000))
        << "the window manager did not activate the window";
    ASSERT_TRUE(waitForInput(m_window.get()));
}

// The size counts the filler alone; the file comes out larger by its headers and description.
void RouterRowFixture::addPackage(const std::string& fileName, const std::string& name,
                                  size_t size) {
    PackageFileWriter file;
    file.packagePart(name, parseVersion("7.15.3")).description(name + " package");
    file.raw(std::string(size, 'p'));
    file.writeTo(packageDir() + "/" + fileName);
}

// The log and summary have fixed names, so a test calls this once and takes startMoreRouters for
// further routers. The caller ends the simulator through the returned pid.
pid_t RouterRowFixture::startRouters(int count, int prepareMs, const std::string& label,
                                     const std::vector<std::string>& more) {
    std::vector<std::string> args = {VANTRELL_BINARY_DIR "/tools/router-sim/router-sim",
                                     "--interface",
                                     m_pair->clientInterface(),
                                     "--mac",
                                     routerMac(1),
                                     "--count",
                                     std::to_string(count),
                                     "--label",
                                     label,
                                     "--output",
                                     output(),
                                     "--summary",
                                     m_log.file("summary.json"),
                                     "--prepare-ms",
                                     std::to_string(prepareMs),
                                     "--max-seconds",
                                     "60",
                                     "--verbose"};
    args.insert(args.end(), more.begin(), more.end());
    return m_pair->spawnInClient(args, m_log.file("router-sim.log"));
}

// Files go one level deeper, for example files/routers-31, where routerFile does not look;
// diagnostics does not read this simulator's log either.
pid_t RouterRowFixture::startMoreRouters(int first, int count, int prepareMs) {
    std::string name = "routers-" + std::to_string(first);
    std::vector<std::string> args = {VANTRELL_BINARY_DIR "/tools/router-sim/router-sim",
                                     "--interface",
                                     m_pair->clientInterface(),
                                     "--mac",
                                     routerMac(first),
                                     "--count",
                                     std::to_string(count),
                                     "--label",
                                     "bench-{n}",
                                     "--output",
                                     output() + "/" + name,
                                     "--summary",
                                     m_log.file(name + ".json"),
                                     "--prepare-ms",
                                     std::to_string(prepareMs),
                                     "--max-seconds",
                                     "60"};
    return m_pair->spawnInClient(args, m_log.file(name + ".log"));
}

std::string RouterRowFixture::routerMac(int number) {
    // Seventeen characters and the closing null. Numbers run from 0 to 255: 31 ends in 1F, but 256
    // would need a third digit, be cut to 10 and collide with router 16.
    char text[18];
    snprintf(text, sizeof text, "02:52:53:00:00:%02X", number);
    return text;
}

// Router 10 gives the directory 02-52-53-00-00-0A.
std::string RouterRowFixture::routerFile(int number, const std::string& name) const {
    std::string directory = routerMac(number);
    for (char& ch : directory) {
        ch = ch == ':' ? '-' : ch;
    }
    return output() + "/" + directory + "/" + name;
}

int RouterRowFixture::rowOf(int number) const {
    QTreeWidget* list = m_window->controls().targetList;
    QString mac = QString::fromStdString(routerMac(number));
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        // The comparison is exact, so the list has to show the address in capitals as routerMac
        // writes it.
        if (list->topLevelItem(i)->text(1) == mac) {
            return i;
        }
    }
    return -1;
}

// A missing row reads as an empty text, so a wait can begin before the router has appeared.
QString RouterRowFixture::status(int number) const {
    int row = rowOf(number);
    return row < 0 ? QString() : m_window->controls().targetList->topLevelItem(row)->text(2);
}

bool RouterRowFixture::waitForStatus(int number, const QString& wanted, int limitMs) {
    // Only the beginning has to match: "Installing" accepts "Installing 40%".
    return waitWithEvents([&] { return status(number).startsWith(wanted); }, limitMs);
}

// The router must be listed already. A failed ASSERT leaves only this function, not the test that
// called it.
void RouterRowFixture::selectRouter(int number) {
    ASSERT_GE(rowOf(number), 0);
    MacAddress mac = *MacAddress::parse(routerMac(number));
    // Compared by address, not by row, so the check holds if rows move.
    auto selected = [&] {
        Target* t = m_window->selectedTarget();
        return t != nullptr && t->mac == mac;
    };
    // The technician scrolls the row into view first: the list stays where it was left.
    c().targetList->scrollToItem(c().targetList->topLevelItem(rowOf(number)));
    runEvents(50);
    // Clicking a row that is already selected changes nothing: a missed click is clicked again.
    for (int attempt = 0; attempt < 3 && !selected(); ++attempt) {
        clickRow(c().targetList, rowOf(number));
        waitWithEvents(selected, 3000);
    }
    ASSERT_TRUE(selected());
    // The controls follow the selection once the posted refresh has run.
    runEvents(100);
}

// The click toggles: calling this for a package that is ticked unticks it, and the wait is content
// with either change.
void RouterRowFixture::tickPackage(const std::string& fileName) {
    int row = m_window->catalogue().findByFileName(fileName);
    ASSERT_GE(row, 0) << fileName;
    bool was = m_window->catalogue().package(row).selected;
    clickRow(c().packageList, row);
    // A click more would untick it again: the click that went is waited for.
    ASSERT_TRUE(
        waitWithEvents([&] { return m_window->catalogue().package(row).selected != was; }, 10000))
        << fileName;
}

std::string RouterRowFixture::diagnostics() const {
    std::string text;
    for (const std::string& line : m_logLines.lines()) {
        // rfind with position 0 tests the beginning of the line only, so lines starting with
        // "Loading" or "add con" are left out.
        if (line.rfind("Loading", 0) != 0 && line.rfind("add con", 0) != 0) {
            text += line + "\n";
        }
    }
    return text + readFile(m_log.file("router-sim.log"));
}

}  // namespace vantrell::test
