// The window with its real services inside a network namespace, and the router simulator on
// the other side of the cable.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

#include <QApplication>
#include <QCheckBox>

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <nlohmann/json.hpp>

#include "ModalHandler.h"
#include "UserDirectories.h"
#include "WindowWait.h"
#include "app/ControlIds.h"
#include "app/MainWindow.h"
#include "app/ThreadedServices.h"
#include "bootimages/BootImageStore.h"
#include "localdisk/DiskContext.h"
#include "localdisk/DriveTable.h"
#include "packages/Version.h"
#include "runtime/Registry.h"
#include "support/LogCapture.h"
#include "support/NetbootFixtures.h"
#include "support/NetbootPeers.h"
#include "support/Netns.h"
#include "support/PackageFileWriter.h"
#include "support/TempDir.h"

namespace vantrell::test {
namespace {

constexpr const char* kRouterMac = "02:52:53:00:00:01";

// The machine's clock, which the test can move ahead: the window's target list then sees a
// router silent for a minute without the minute passing.
class MovableClock : public Clock {
public:
    uint64_t millis() const override { return tickMillis() + m_ahead.load(); }
    void advance(uint64_t ms) { m_ahead += ms; }

private:
    std::atomic<uint64_t> m_ahead{0};
};

class RouterSimWindowTest : public ::testing::Test {
public:
    void SetUp() override {
        VANTRELL_REQUIRE_ROOT();
        useOwnUserDirectories(m_config.path(), m_runtime.path());
        // No drives: this machine's disks have no place in the test.
        m_disks.drives = noDrives(m_runtime.path());
        m_pair = NetnsPair::create();
        ASSERT_NE(m_pair, nullptr);
    }
    void TearDown() override { m_window.reset(); }

    // The window and its service threads are made inside the server namespace, so every
    // socket they open is there.
    void openWindow(const char* clientAddress = nullptr) {
        if (clientAddress != nullptr) {
            Registry key;
            key.open(RootKey::CurrentUser, kSettingsKeyPath);
            key.setNumber("PXE Client Address", inet_addr(clientAddress));
            key.close();
        }
        auto inside = m_pair->enterServer();
        StartOptions options;
        options.useCurrentDirectory = true;
        ASSERT_EQ(chdir(m_packages.path().c_str()), 0);
        m_window = std::make_unique<MainWindow>(
            options, std::make_unique<ThreadedServices>("", m_disks), m_clock);
        m_window->setProcessEnd([](int) {});
    }
    pid_t startRouter(const std::string& output, const std::string& summary,
                      const std::vector<std::string>& extra = {}) {
        std::vector<std::string> argv = {VANTRELL_BINARY_DIR "/tools/router-sim/router-sim",
                                         "--interface",
                                         m_pair->clientInterface(),
                                         "--mac",
                                         kRouterMac,
                                         "--label",
                                         "sim",
                                         "--output",
                                         output,
                                         "--summary",
                                         summary,
                                         "--prepare-ms",
                                         "100",
                                         "--max-seconds",
                                         "50",
                                         "--verbose"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return m_pair->spawnInClient(argv, m_log.path() + "/router-sim.log");
    }
    // Runs the window's events until check holds or limitMs pass; the time it took, or -1.
    static qint64 waitFor(const std::function<bool()>& check, int limitMs) {
        QElapsedTimer clock;
        clock.start();
        return waitWithEvents(check, limitMs) ? clock.elapsed() : -1;
    }
    QTreeWidgetItem* routerRow() {
        QTreeWidget* list = m_window->controls().targetList;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            if (list->topLevelItem(i)->text(1) == kRouterMac) {
                return list->topLevelItem(i);
            }
        }
        return nullptr;
    }
    // Selects the router's row as a click does and lets the window take the selection.
    void selectRouterRow() {
        m_window->controls().targetList->setCurrentItem(routerRow());
        routerRow()->setSelected(true);
        waitFor([] { return false; }, 50);
    }
    std::string logText() {
        std::string text;
        for (const std::string& line : m_logLines.lines()) {
            if (line.rfind("Loading", 0) != 0 && line.rfind("add con", 0) != 0) {
                text += line + "\n";
            }
        }
        return text + readFile(m_log.path() + "/router-sim.log");
    }
    // Switches network booting on in its dialog, then boots the way a router does: a BOOTP
    // request with its vendor class, then the image over TFTP.
    void bootOverTheNetwork(const std::string& image) {
        ModalHandler handler([](QWidget* dialog) {
            dialogControl<QCheckBox>(dialog, kBootEnabledId)->click();
            dialogControl<QLineEdit>(dialog, kBootClientAddressId)->setText("192.168.88.20");
            dialogControl<QPushButton>(dialog, kDialogOkId)->click();
        });
        m_window->controls().netBoot->click();
        ASSERT_EQ(handler.handled(), 1);

        std::optional<std::vector<uint8_t>> reply;
        {
            auto inside = m_pair->enterClient();
            BootpPeer peer(m_pair->clientInterface());
            ASSERT_TRUE(peer.isOpen());
            BootpRequest request;
            request.vendorClass("ARM64__boot").end();
            // The boot server takes the new settings on one of its next passes.
            for (int attempt = 0; attempt < 8 && !reply; ++attempt) {
                ASSERT_TRUE(peer.send(request.bytes));
                reply = peer.awaitReply(0x12345678, 500);
            }
        }
        ASSERT_TRUE(reply.has_value()) << "no BOOTP reply";
        ASSERT_GE(reply->size(), 240u);
        char yiaddr[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, reply->data() + 16, yiaddr, sizeof yiaddr);
        EXPECT_STREQ(yiaddr, "192.168.88.20");

        std::string fetched = m_log.file("image");
        CommandResult tftp = m_pair->runInClient(
            "curl -s --max-time 20 -o " + fetched + " tftp://192.168.88.10/image", 30);
        ASSERT_EQ(tftp.exitStatus, 0) << tftp.output;
        EXPECT_EQ(readFile(fetched), image);
    }
    QString routerStatus() {
        QTreeWidgetItem* row = routerRow();
        return row ? row->text(2) : QString();
    }

    TempDir m_config;
    TempDir m_runtime;
    TempDir m_packages;
    TempDir m_log;
    LogCapture m_logLines;
    std::unique_ptr<NetnsPair> m_pair;
    DiskContext m_disks;
    MovableClock m_clock;
    std::unique_ptr<MainWindow> m_window;
};

TEST_F(RouterSimWindowTest, ARouterThatFallsSilentWhileTheAddressIsAskedIsNotInstalled) {
    PackageFileWriter system;
    system.packagePart("system", parseVersion("7.15.3")).description("the base system");
    system.writeTo(m_packages.file("system.npk"));
    openWindow();
    pid_t router = startRouter(m_log.path() + "/files", m_log.path() + "/summary.json");
    ASSERT_GE(waitFor([&] { return routerStatus() == "Ready"; }, 5000), 0);
    selectRouterRow();
    const MainControls& c = m_window->controls();
    int row = m_window->catalogue().findByFileName("system.npk");
    ASSERT_GE(row, 0);
    emit c.packageList->itemClicked(c.packageList->topLevelItem(row), 0);
    c.address->setText("192.168.88.30");  // no prefix: the address is asked about

    std::vector<BoxSeen> boxes;
    bool expired = false;
    ModalHandler handler([&](QWidget* modal) {
        // The router goes quiet for good, and a minute passes for the window's timer.
        kill(router, SIGKILL);
        m_pair->waitSpawned(router, 5000);
        m_clock.advance(61'000);
        expired = waitFor([&] { return routerRow() == nullptr; }, 5000) >= 0;
        answerBoxes(boxes, QMessageBox::Yes)(modal);
    });
    c.install->click();
    waitFor([] { return false; }, 300);
    ASSERT_EQ(handler.handled(), 1);
    ASSERT_TRUE(expired) << "the silent router stayed listed";
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.startsWith("No address will be set"));
    EXPECT_EQ(routerRow(), nullptr);
    EXPECT_EQ(c.statusText->text().toStdString(),
              std::string(kRouterMac) + " sim: left the list while the question was open; not " +
                  "installed");
    // No install began: an Installator logs its script first.
    EXPECT_FALSE(m_logLines.containsPrefix("script: ")) << logText();
}

TEST_F(RouterSimWindowTest, AnAnnouncedRouterShowsAsReadyWithNothingPressed) {
    openWindow();
    startRouter(m_log.path() + "/files", m_log.path() + "/summary.json");
    // The simulator announces as soon as it runs and the window's own tick picks it up; the
    // limit only keeps a broken window from hanging the test.
    qint64 took = waitFor([&] { return routerStatus() == "Ready"; }, 10000);
    ASSERT_GE(took, 0) << "no Ready row for the simulated router";
    EXPECT_EQ(routerRow()->text(0), "sim");
}

TEST_F(RouterSimWindowTest, InstallsARouterThroughTheWindowAndItComesBackReady) {
    PackageFileWriter system;
    system.packagePart("system", parseVersion("7.15.3")).description("the base system");
    // Large enough that the transfer spans several of the window's polls, so progress shows.
    system.raw(std::string(16000000, 's'));
    system.writeTo(m_packages.file("system.npk"));
    PackageFileWriter dhcp;
    dhcp.packagePart("dhcp", parseVersion("7.15.3"))
        .description("DHCP server and client")
        .dependencies({{"system", 0, 0xFFFFFFFF}});
    dhcp.raw(std::string(200000, 'd'));
    dhcp.writeTo(m_packages.file("dhcp.npk"));

    // The boot image an ARM64 router asks for.
    TempDir store;
    std::string image(150000, '\0');
    for (size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<char>((i * 131 + 7) & 0xFF);
    }
    writeFile(store.file("139"), image);
    m_disks.images = std::make_shared<BootImageStore>(store.path());

    openWindow("192.168.88.20");
    bootOverTheNetwork(image);
    std::string output = m_log.path() + "/files";
    pid_t router = startRouter(output, m_log.path() + "/summary.json");
    ASSERT_GE(waitFor([&] { return routerStatus() == "Ready"; }, 5000), 0);

    selectRouterRow();
    ASSERT_NE(m_window->selectedTarget(), nullptr);
    const MainControls& c = m_window->controls();

    // Ticking dhcp pulls in system through the rules.
    PackageCatalogue& catalogue = m_window->catalogue();
    int dhcpRow = catalogue.findByFileName("dhcp.npk");
    ASSERT_GE(dhcpRow, 0);
    emit c.packageList->itemClicked(c.packageList->topLevelItem(dhcpRow), 0);
    EXPECT_EQ(m_window->selectedTarget()->packages.size(), 2u);
    c.address->setText("192.168.88.30");
    c.prefix->setText("24");
    c.gateway->setText("192.168.88.1");
    int baud = c.baud->findText("115200");
    c.baud->setCurrentIndex(baud);
    emit c.baud->activated(baud);
    ASSERT_TRUE(c.install->isEnabled());
    c.install->click();

    bool sawProgress = false;
    ASSERT_GE(waitFor(
                  [&] {
                      if (routerStatus().startsWith("Installing ") && c.progress->value() > 0 &&
                          c.progress->value() < 100) {
                          sawProgress = true;
                      }
                      return routerStatus() == "Waiting reboot";
                  },
                  20000),
              0)
        << routerStatus().toStdString() << "\n"
        << logText();
    EXPECT_TRUE(sawProgress);
    EXPECT_TRUE(m_logLines.contains("baud: 115200"));
    EXPECT_TRUE(c.install->isEnabled());
    EXPECT_EQ(c.install->text(), "Reboot");
    c.install->click();
    ASSERT_GE(waitFor([&] { return routerStatus() == "OK"; }, 20000), 0)
        << routerStatus().toStdString();
    ASSERT_EQ(m_pair->waitSpawned(router, 10000), 0);

    // The simulator holds the packages, dependency first, byte for byte, and the script.
    QFile summaryFile(QString::fromStdString(m_log.path() + "/summary.json"));
    ASSERT_TRUE(summaryFile.open(QIODevice::ReadOnly));
    auto summary = nlohmann::json::parse(summaryFile.readAll().toStdString());
    const auto& files = summary["routers"][0]["files"];
    ASSERT_EQ(files.size(), 3u);
    const char* names[] = {"system.npk", "dhcp.npk", "autorun.scr"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i]["name"], names[i]);
        EXPECT_TRUE(files[i]["complete"].get<bool>());
    }
    for (const char* name : {"system.npk", "dhcp.npk"}) {
        EXPECT_EQ(readFile(output + "/" + name), readFile(m_packages.file(name))) << name;
    }
    EXPECT_EQ(readFile(output + "/autorun.scr"),
              std::string("\n:local eth [/interface ethernet get [/interface ethernet find "
                          "mac-address=\"") +
                  kRouterMac +
                  "\"] name]\n/interface enable $eth\n/ip address add "
                  "address=192.168.88.30/24 interface=$eth\n/ip route add "
                  "gateway=192.168.88.1\n/port set [/port find] baud-rate=115200\n");

    // Announcing again, the router is a fresh Ready row with the last install's selection.
    startRouter(m_log.path() + "/again", m_log.path() + "/again.json");
    ASSERT_GE(waitFor([&] { return routerStatus() == "Ready"; }, 5000), 0);
    MacAddress mac = *MacAddress::parse(kRouterMac);
    const Target* fresh = m_window->targetList().find(mac);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->packageSetName, "Previous Install");
    EXPECT_EQ(fresh->packages, (std::vector<std::string>{"dhcp.npk", "system.npk"}));
    EXPECT_EQ(fresh->ipAddress, inet_addr("192.168.88.30"));
}

TEST_F(RouterSimWindowTest, ARouterThatRestartsMidInstallShowsFailedUntilItAnnouncesAgain) {
    PackageFileWriter system;
    system.packagePart("system", parseVersion("7.15.3")).description("the base system");
    system.raw(std::string(100000, 's'));
    system.writeTo(m_packages.file("system.npk"));

    openWindow();
    // Its installer agent starts over at the second request of the transfer and announces
    // itself again, once a second.
    startRouter(m_log.path() + "/files", m_log.path() + "/summary.json",
                {"--restart-at", "retr:2", "--announce-ms", "1000"});
    ASSERT_GE(waitFor([&] { return routerStatus() == "Ready"; }, 5000), 0);
    selectRouterRow();
    const MainControls& c = m_window->controls();
    int row = m_window->catalogue().findByFileName("system.npk");
    ASSERT_GE(row, 0);
    emit c.packageList->itemClicked(c.packageList->topLevelItem(row), 0);
    c.install->click();

    MacAddress mac = *MacAddress::parse(kRouterMac);
    std::string failedText;
    ASSERT_GE(waitFor(
                  [&] {
                      const Target* t = m_window->targetList().find(mac);
                      if (routerStatus() == "Failed" && t != nullptr) {
                          failedText = t->statusText;
                      }
                      return !failedText.empty();
                  },
                  15000),
              0)
        << routerStatus().toStdString() << "\n"
        << logText();
    EXPECT_EQ(failedText, "Installation failed: router restarted the installation");
    // The router's next announcement makes the row Ready again.
    EXPECT_GE(waitFor([&] { return routerStatus() == "Ready"; }, 5000), 0)
        << routerStatus().toStdString();
}

// On a first run "PXE Client Address" is 0: the link is tied to no interface and its broadcasts
// leave by every interface. The offer goes out from the window's thread, which is not in the
// server namespace here, so this also shows that untied sends answer for the socket's namespace.
TEST_F(RouterSimWindowTest, InstallsARouterWithNoClientAddressSet) {
    PackageFileWriter system;
    system.packagePart("system", parseVersion("7.15.3")).description("the base system");
    system.raw(std::string(100000, 's'));
    system.writeTo(m_packages.file("system.npk"));

    openWindow();
    std::string output = m_log.path() + "/files";
    pid_t router = startRouter(output, m_log.path() + "/summary.json");
    ASSERT_GE(waitFor([&] { return routerStatus() == "Ready"; }, 5000), 0);

    selectRouterRow();
    ASSERT_NE(m_window->selectedTarget(), nullptr);
    const MainControls& c = m_window->controls();
    int row = m_window->catalogue().findByFileName("system.npk");
    ASSERT_GE(row, 0);
    emit c.packageList->itemClicked(c.packageList->topLevelItem(row), 0);
    ASSERT_TRUE(c.install->isEnabled());
    c.install->click();
    ASSERT_GE(waitFor([&] { return routerStatus() == "Waiting reboot"; }, 20000), 0)
        << routerStatus().toStdString() << "\n"
        << logText();
    c.install->click();
    ASSERT_GE(waitFor([&] { return routerStatus() == "OK"; }, 20000), 0)
        << routerStatus().toStdString();
    ASSERT_EQ(m_pair->waitSpawned(router, 10000), 0);
    EXPECT_EQ(readFile(output + "/system.npk"), readFile(m_packages.file("system.npk")));
}

}  // namespace
}  // namespace vantrell::test
