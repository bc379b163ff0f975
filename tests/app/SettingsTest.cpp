#include <arpa/inet.h>

#include <QGuiApplication>
#include <QScreen>

#include "WindowFixture.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class SettingsTest : public WindowFixture {};

// No value is stored first, so what the window shows comes from its defaults.
TEST_F(SettingsTest, FirstRunUsesTheDefaults) {
    openWindow();
    EXPECT_EQ(window().frameGeometry().topLeft(), QPoint(20, 20));
    EXPECT_EQ(window().height(), window().minimumClientSize().height());
    EXPECT_EQ(window().catalogue().directory(), m_packages.path());
    EXPECT_EQ(c().directory->text().toStdString(), m_packages.path());
    EXPECT_EQ(c().sets->count(), 0);
    EXPECT_FALSE(window().pxeEnabled());
    EXPECT_EQ(window().pxeClientAddress(), 0u);
    // Comparing the whole list also proves that opening switched the beacon exactly once, to off.
    EXPECT_EQ(m_services.beaconSwitches, std::vector<bool>{false});
}

TEST_F(SettingsTest, ClosingWritesTheSettingsAndTheNextStartReadsThemBack) {
    TempDir other;
    openWindow();
    window().move(40, 50);
    // Wider and taller, still on the screen: a place off it is brought back at the next start.
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    int wider = std::min(window().width() + 70, screen.right() + 1 - 40);
    window().resize(wider, window().height() + 30);
    int height = window().frameGeometry().height();
    int width = window().width();
    PreviousChoices& previous = window().previousChoices();
    previous.keepConfig = true;
    previous.address = inet_addr("10.0.0.5");
    previous.prefixLength = 24;
    previous.gateway = inet_addr("10.0.0.1");
    previous.baud = 9600;
    previous.defaultConfig = true;
    previous.script = true;
    previous.scriptPath = "/tmp/s.rsc";
    c().directory->setText(QString::fromStdString(other.path()));
    emit c().directory->editingFinished();
    EXPECT_EQ(window().catalogue().directory(), other.path());

    closeWindow();
    EXPECT_EQ(m_endCode, 0);
    EXPECT_TRUE(m_log.contains("wm_close"));
    EXPECT_TRUE(m_log.contains("l: 40, t: 50"));
    {
        // The netmask is written under the name with the capital M.
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        std::string name;
        uint32_t type = 0;
        bool written = false;
        for (uint32_t i = 0; key.enumValue(i, name, type); ++i) {
            written = written || name == "Previous NetMask";
        }
        EXPECT_TRUE(written);
        EXPECT_EQ(key.getNumber("Rect H", 0), static_cast<uint32_t>(height));
        EXPECT_EQ(key.getNumber("Rect W", 0), static_cast<uint32_t>(width));
        key.close();
    }

    openWindow();
    EXPECT_EQ(window().frameGeometry().topLeft(), QPoint(40, 50));
    EXPECT_EQ(window().frameGeometry().height(), height);
    EXPECT_EQ(window().width(), width);
    EXPECT_EQ(window().catalogue().directory(), other.path());
    const PreviousChoices& read = window().previousChoices();
    EXPECT_TRUE(read.keepConfig);
    EXPECT_EQ(read.address, inet_addr("10.0.0.5"));
    EXPECT_EQ(read.prefixLength, 24u);
    EXPECT_EQ(read.gateway, inet_addr("10.0.0.1"));
    EXPECT_EQ(read.baud, 9600u);
    EXPECT_TRUE(read.defaultConfig);
    EXPECT_TRUE(read.script);
    EXPECT_EQ(read.scriptPath, "/tmp/s.rsc");
}

// The stored place is 70, 80 and the window is moved to 300, 300 before it is minimised. Finding
// 70 and 80 afterwards shows that closing left the old place alone.
TEST_F(SettingsTest, ClosingWhileMinimisedKeepsThePlaceButWritesTheScreen) {
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setNumber("Rect X", 70);
        key.setNumber("Rect Y", 80);
        key.close();
    }
    openWindow();
    window().move(300, 300);
    window().setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(window().isMinimized());
    closeWindow();
    Registry key;
    key.open(RootKey::CurrentUser, kSettingsKeyPath);
    EXPECT_EQ(key.getNumber("Rect X", 0), 70u);
    EXPECT_EQ(key.getNumber("Rect Y", 0), 80u);
    // Rect H was not stored beforehand, so the fallback 0 shows that closing recorded no real
    // height.
    EXPECT_EQ(key.getNumber("Rect H", 0), 0u);
    EXPECT_NE(key.getNumber("Screen X", 0), 0u);
    EXPECT_NE(key.getNumber("Screen Y", 0), 0u);
    key.close();
}

// Both a directory and a set are stored, so the empty results come from the option and not from an
// empty registry.
TEST_F(SettingsTest, TheCurrentDirectoryOptionIgnoresTheStoredDirectoryAndSets) {
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setText("Package Path", "/nonexistent/elsewhere");
        Registry sets;
        sets.openSubkey(key, kPackageSetsSubkey);
        sets.setTextList("Office", {"/nonexistent/elsewhere", "a.npk"});
        sets.close();
        key.close();
    }
    openWindow(true);
    EXPECT_EQ(window().catalogue().directory(), m_packages.path());
    EXPECT_EQ(c().sets->count(), 0);
    EXPECT_TRUE(window().packageSets().sets().empty());
}

}  // namespace
}  // namespace vantrell::test
