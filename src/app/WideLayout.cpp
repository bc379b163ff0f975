#include "app/WideLayout.h"

#include <algorithm>

namespace vantrell {
namespace {

// The template's right pane begins here, and the lower half at the "Packages" box.
constexpr int kRightPaneX = 217;
constexpr int kLowerHalfY = 117;
// Right of the "From:" field: the buttons that close the row on the right.
constexpr int kLowerButtonsX = 189;

}  // namespace

WideLayout::WideLayout(QWidget* window, const MainControls& c, const DialogUnits& units) {
    const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const QWidget* growing[] = {c.targetsGroup, c.targetList, c.statusLabel, c.progress,
                                c.directory};
    const QWidget* moving[] = {c.install, c.cancel};
    for (QWidget* widget : children) {
        // The lower group and its list, and the status bar, have a rule of their own.
        if (widget == c.packagesGroup || widget == c.packageList || widget == c.statusBar) {
            continue;
        }
        QRect place = widget->geometry();
        if (std::find(std::begin(growing), std::end(growing), widget) != std::end(growing)) {
            m_placed.push_back({widget, place, Follow::Grow});
            continue;
        }
        bool lower = place.top() >= units.y(kLowerHalfY);
        bool right = place.left() >= units.x(lower ? kLowerButtonsX : kRightPaneX);
        if (right || std::find(std::begin(moving), std::end(moving), widget) != std::end(moving)) {
            m_placed.push_back({widget, place, Follow::Move});
        }
    }
}

void WideLayout::apply(int extra) const {
    extra = std::max(0, extra);
    for (const Placed& p : m_placed) {
        if (p.widget.isNull()) {
            continue;
        }
        if (p.follow == Follow::Grow) {
            p.widget->setGeometry(p.place.adjusted(0, 0, extra, 0));
        } else {
            p.widget->setGeometry(p.place.translated(extra, 0));
        }
    }
}

}  // namespace vantrell
