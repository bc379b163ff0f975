// Renders the window as the README shows it: a few routers in their states, a drive, and a
// package directory with a selection. The picture goes to the build directory, and to the path
// in VANTRELL_SCREENSHOT when that is set (how docs/screenshot.png is made).
#include <arpa/inet.h>
#include <unistd.h>

#include <QImage>
#include <QPixmap>

#include "WindowFixture.h"
#include "app/Pictures.h"
#include "packages/Version.h"

namespace vantrell::test {
namespace {

class ScreenshotTest : public WindowFixture {};

TEST_F(ScreenshotTest, RendersTheWindowWithRoutersADriveAndPackages) {
    using C = PackageFileWriter::Constraint;
    // The packages of the picture lie in a folder as a technician unpacks them.
    NamedTempDir folder("orvanel-7.15.3-packages");
    auto addPackage = [&](const std::string& fileName, const std::string& name, Version version,
                          const std::vector<C>& dependencies = {}) {
        PackageFileWriter file;
        file.packagePart(name, version).description(name + " package");
        if (!dependencies.empty()) {
            file.dependencies(dependencies);
        }
        file.writeTo(folder.file(fileName));
    };
    ASSERT_EQ(chdir(folder.path().c_str()), 0);
    addPackage("system-7.15.3.npk", "system", parseVersion("7.15.3"));
    addPackage("dhcp-7.15.3.npk", "dhcp", parseVersion("7.15.3"),
               {{"system", parseVersion("7.15.3"), parseVersion("7.15.3")}});
    addPackage("ntp-7.15.3.npk", "ntp", parseVersion("7.15.3"), {{"system", 0, 0xFFFFFFFF}});
    addPackage("wireless-7.15.3.npk", "wireless", parseVersion("7.15.3"),
               {{"system", 0, 0xFFFFFFFF}});
    addPackage("hotspot-7.15.3.npk", "hotspot", parseVersion("7.15.3"),
               {C{"system", 0, 0xFFFFFFFF}, C{"ppp", 0, 0xFFFFFFFF}});
    addPackage("routing-7.15.3.npk", "routing", parseVersion("7.15.3"),
               {{"system", 0, 0xFFFFFFFF}});
    m_services.drives = {drive(0, 2)};
    openWindow();

    Target done = router(0x11, "rack-2");
    announceAndSelect(done);
    window().targetList().setStatus(done.mac, {TargetStatus::Installing, 1, 0, ""});
    window().targetList().setStatus(done.mac, {TargetStatus::Done, 1, 1, "done"});
    Target busy = router(0x12, "office-ap");
    announceAndSelect(busy);
    window().targetList().setStatus(busy.mac,
                                    {TargetStatus::Installing, 100, 30, "sending wireless"});
    // The drive is being written too: every install shows its own percentage.
    window().targetList().setStatus(drive(0, 2).mac,
                                    {TargetStatus::Installing, 200, 90, "Copying file: dhcp.npk"});
    Target ready = router(0x13, "branch-gw");
    Target& t = announceAndSelect(ready);
    t.ipAddress = inet_addr("192.168.88.1");
    t.prefixLength = 24;
    t.gateway = inet_addr("192.168.88.254");
    t.baudRate = 115200;
    t.packageDir = folder.path();
    window().refreshControls();
    for (const char* name : {"system-7.15.3.npk", "dhcp-7.15.3.npk", "routing-7.15.3.npk"}) {
        int row = window().catalogue().findByFileName(name);
        ASSERT_GE(row, 0) << name;
        window().catalogue().changeState(row, t.packages);
    }
    window().refreshControls();
    window().refreshPackageMarks();
    int row = window().catalogue().findByFileName("dhcp-7.15.3.npk");
    c().statusText->setText(QString::fromStdString(window().catalogue().dependsText(row)));
    settle();

    QPixmap picture = window().grab();
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), window().size() * picture.devicePixelRatio());
    EXPECT_TRUE(picture.save(VANTRELL_BINARY_DIR "/screenshot.png"));
    QByteArray out = qgetenv("VANTRELL_SCREENSHOT");
    if (!out.isEmpty()) {
        EXPECT_TRUE(picture.save(QString::fromLocal8Bit(out)));
    }
    // The picture is not blank: the lists and texts are drawn.
    QImage image = picture.toImage();
    QRgb first = image.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < image.height() && !varied; y += 7) {
        for (int x = 0; x < image.width() && !varied; x += 7) {
            varied = image.pixel(x, y) != first;
        }
    }
    EXPECT_TRUE(varied);
    EXPECT_EQ(c().directory->text().toStdString(), folder.path());
}

// The application icon at the desktop's 64 pixels, to the build directory and to the path in
// VANTRELL_ICON when that is set (for the desktop entry's icon).
TEST(ApplicationIcon, RendersAt64PixelsWithATransparentBackground) {
    QPixmap icon = applicationIcon().pixmap(64, 64);
    ASSERT_EQ(icon.size(), QSize(64, 64));
    QImage image = icon.toImage();
    EXPECT_EQ(qAlpha(image.pixel(0, 63)), 0);   // a corner outside the router
    EXPECT_GT(qAlpha(image.pixel(32, 40)), 0);  // the router's body
    EXPECT_TRUE(icon.save(VANTRELL_BINARY_DIR "/vantrell-icon.png"));
    QByteArray out = qgetenv("VANTRELL_ICON");
    if (!out.isEmpty()) {
        EXPECT_TRUE(icon.save(QString::fromLocal8Bit(out)));
    }
}

}  // namespace
}  // namespace vantrell::test
