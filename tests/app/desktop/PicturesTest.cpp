// The pictures of docs/, drawn by the window as a technician sees it on the desktop: cropped to
// the window with its frame, and showing a package folder as one would unpack it. Each run
// writes them to the build directory, and to VANTRELL_PICTURES when that names a directory
// (how docs/ gets them).
#include <QCheckBox>
#include <QImage>
#include <QMessageBox>
#include <filesystem>

#include "ModalHandler.h"
#include "RouterRowFixture.h"
#include "runtime/Registry.h"

namespace vantrell::test {
namespace {

class PicturesTest : public RouterRowFixture {};

TEST_F(PicturesTest, ARunOfTwentyRoutersHalfWay) {
    usePackageFolder("orvanel-7.15.3");
    addPackage("system-7.15.3-arm64.npk", "system", 1'500'000);
    addPackage("routing-7.15.3-arm64.npk", "routing", 400'000);
    addPackage("wireless-7.15.3-arm64.npk", "wireless", 600'000);
    addPackage("timekeeper-7.15.3-arm64.npk", "timekeeper", 80'000);
    {
        Registry key;
        key.open(RootKey::CurrentUser, kSettingsKeyPath);
        key.setNumber("Max Routers", 6);
        // Tall enough for the row of twenty.
        key.setNumber("Rect H", 880);
        key.close();
    }
    openWindow();
    pid_t routers = startRouters(20, 400, "rack-{n}", {"--disk-speed", "700000"});
    ASSERT_TRUE(waitWithEvents([&] { return rowOf(20) >= 0; }, 15000)) << diagnostics();

    // The first router as the technician sets it up, then the row goes by itself.
    selectRouter(1);
    tickPackage("system-7.15.3-arm64.npk");
    tickPackage("routing-7.15.3-arm64.npk");
    tickPackage("wireless-7.15.3-arm64.npk");
    ASSERT_TRUE(typeInto(c().address, "192.168.88.101"));
    ASSERT_TRUE(typeInto(c().prefix, "24"));
    ASSERT_TRUE(typeInto(c().gateway, "192.168.88.1"));
    auto* nextAddress = m_window->findChild<QCheckBox*>("1040");
    auto* installEvery = m_window->findChild<QCheckBox*>("1041");
    ASSERT_TRUE(nextAddress != nullptr && installEvery != nullptr);
    std::vector<BoxSeen> boxes;
    ModalHandler yes(answerBoxes(boxes, QMessageBox::Yes));
    yes.repeat();
    click(nextAddress);
    ASSERT_TRUE(waitWithEvents([&] { return nextAddress->isChecked(); }, 5000));
    click(installEvery);
    ASSERT_TRUE(waitWithEvents([&] { return installEvery->isChecked(); }, 5000));

    // Half-way: some installed, some installing, the rest still waiting.
    auto count = [&](const char* prefix) {
        int n = 0;
        for (int number = 1; number <= 20; ++number) {
            n += status(number).startsWith(prefix) ? 1 : 0;
        }
        return n;
    };
    ASSERT_TRUE(waitWithEvents(
        [&] { return count("OK") >= 8 && count("Installing") >= 3 && count("Ready") >= 2; }, 90000))
        << "OK " << count("OK") << ", installing " << count("Installing") << "\n"
        << diagnostics();
    // The picture shows an install under way with its file, speed and time left.
    for (int number = 1; number <= 20; ++number) {
        if (status(number).startsWith("Installing")) {
            selectRouter(number);
            break;
        }
    }
    runEvents(300);
    QImage picture = windowPicture(m_window.get());
    ASSERT_FALSE(picture.isNull());
    EXPECT_GE(picture.width(), m_window->width());
    EXPECT_GE(picture.height(), m_window->height());
    EXPECT_TRUE(savePicture(picture, "twenty-routers-half-way.png"));
    kill(routers, SIGTERM);
}

}  // namespace
}  // namespace vantrell::test
