// The status line under the target list shortens a text too long for it and shows it whole as
// its tooltip.
#include <QHelpEvent>
#include <QToolTip>

#include "WindowFixture.h"

namespace vantrell::test {
namespace {

class ElidedTextTest : public WindowFixture {
public:
    // The tooltip the label shows when the pointer rests on it; empty when none shows.
    static QString tooltipOf(QWidget* label) {
        QToolTip::hideText();
        QPoint inside = label->rect().center();
        QHelpEvent event(QEvent::ToolTip, inside, label->mapToGlobal(inside));
        QApplication::sendEvent(label, &event);
        QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
        QToolTip::hideText();
        return text;
    }
};

TEST_F(ElidedTextTest, TheStatusLineShowsALongTextWholeAsItsTooltip) {
    openWindow();
    Target& t = announceAndSelect(router(0x21, "Lab bench 01"));
    const std::string path =
        "Transferring: " + m_packages.path() + "/a-package-with-a-rather-long-name-7.15.3.npk";
    struct Case {
        std::string statusText;
        bool tooltip;
    };
    const Case cases[] = {{"Transferring: system.npk", false}, {path, true}};
    for (const Case& k : cases) {
        window().targetList().setStatus(t.mac, {TargetStatus::Installing, 100, 40, k.statusText});
        window().updateStatusLine(window().selectedTarget());
        ASSERT_EQ(c().statusLabel->text().toStdString(), k.statusText);
        QString want = k.tooltip ? QString::fromStdString(k.statusText) : QString();
        EXPECT_EQ(tooltipOf(c().statusLabel).toStdString(), want.toStdString()) << k.statusText;
    }
}

}  // namespace
}  // namespace vantrell::test
