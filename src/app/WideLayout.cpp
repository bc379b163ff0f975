#include "app/WideLayout.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <algorithm>

namespace vantrell {
namespace {

// The template's right pane begins here, and the lower half at the "Packages" box.
constexpr int kRightPaneX = 217;
constexpr int kLowerHalfY = 117;
// Right of the "From:" field: the buttons that close the row on the right.
constexpr int kLowerButtonsX = 189;
// A row of twenty routers shows whole before the package list takes all further height.
constexpr int kRouterRowsShown = 20;

bool among(const QWidget* widget, std::initializer_list<const QWidget*> list) {
    return std::find(list.begin(), list.end(), widget) != list.end();
}

}  // namespace

WideLayout::WideLayout(QWidget* window, const MainControls& c, const DialogUnits& units)
    : m_targetList(c.targetList), m_targetListHeight(c.targetList->height()) {
    const QList<QWidget*> children = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    const int listBottom = c.targetList->geometry().bottom();
    for (QWidget* widget : children) {
        // The lower group and its list, and the status bar, have a rule of their own.
        if (widget == c.packagesGroup || widget == c.packageList || widget == c.statusBar) {
            continue;
        }
        QRect place = widget->geometry();
        bool lower = place.top() >= units.y(kLowerHalfY);
        bool right = place.left() >= units.x(lower ? kLowerButtonsX : kRightPaneX);
        Placed p{widget, place, Follow::Stay, Follow::Stay};
        if (among(widget, {c.targetsGroup, c.targetList, c.statusLabel, c.progress, c.directory})) {
            p.across = Follow::Grow;
        } else if (right || among(widget, {c.install, c.cancel})) {
            p.across = Follow::Move;
        }
        if (among(widget, {c.targetsGroup, c.targetList})) {
            p.down = Follow::Grow;
        } else if (lower || (!right && place.top() > listBottom)) {
            p.down = Follow::Move;
        }
        if (p.across != Follow::Stay || p.down != Follow::Stay) {
            m_placed.push_back(p);
        }
    }
}

int WideLayout::routersShare(int extraHeight) const {
    extraHeight = std::max(0, extraHeight);
    int share = (extraHeight + 1) / 2;
    if (m_targetList.isNull()) {
        return share;
    }
    auto* list = static_cast<QTreeWidget*>(m_targetList.data());
    int rowHeight = std::max(list->iconSize().height(), list->fontMetrics().height()) + 4;
    int header = list->header()->sizeHint().height();
    int wanted = header + kRouterRowsShown * rowHeight + 2 * list->frameWidth();
    int most = std::max(0, wanted - m_targetListHeight);
    return std::min(share, most);
}

void WideLayout::apply(int extraWidth, int routersHeight) const {
    extraWidth = std::max(0, extraWidth);
    routersHeight = std::max(0, routersHeight);
    for (const Placed& p : m_placed) {
        if (p.widget.isNull()) {
            continue;
        }
        QRect place = p.place;
        if (p.across == Follow::Grow) {
            place.adjust(0, 0, extraWidth, 0);
        } else if (p.across == Follow::Move) {
            place.translate(extraWidth, 0);
        }
        if (p.down == Follow::Grow) {
            place.adjust(0, 0, 0, routersHeight);
        } else if (p.down == Follow::Move) {
            place.translate(0, routersHeight);
        }
        p.widget->setGeometry(place);
    }
}

}  // namespace vantrell
