#include "app/TextFit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <algorithm>

namespace vantrell {
namespace {

class CheckBoxStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        int value = QProxyStyle::pixelMetric(metric, option, widget);
        if (metric == PM_CheckBoxLabelSpacing) {
            // Half the usual gap: about the original's few pixels at the same indicator size.
            return std::max(2, value / 2);
        }
        return value;
    }
};

}  // namespace

QStyle* checkBoxStyle() {
    static QPointer<QStyle> style;
    if (style.isNull()) {
        style = new CheckBoxStyle;
        style->setParent(qApp);
    }
    return style.data();
}

namespace {

bool overlap(int first, int firstEnd, int second, int secondEnd) {
    return first < secondEnd && second < firstEnd;
}

// The room right of (or below) a label up to the nearest sibling there, or the window's edge.
int roomUpToNeighbour(QWidget* window, const QList<QWidget*>& siblings, const QLabel* label,
                      bool below) {
    QRect place = label->geometry();
    int limit = below ? window->height() : window->width();
    for (QWidget* other : siblings) {
        // Group boxes hold the labels; they are no neighbours.
        if (other == label || qobject_cast<QGroupBox*>(other) != nullptr) {
            continue;
        }
        QRect rect = other->geometry();
        if (below) {
            if (overlap(rect.left(), rect.right() + 1, place.left(), place.right() + 1) &&
                rect.top() > place.top()) {
                limit = std::min(limit, rect.top());
            }
        } else if (overlap(rect.top(), rect.bottom() + 1, place.top(), place.bottom() + 1) &&
                   rect.left() > place.left()) {
            limit = std::min(limit, rect.left());
        }
    }
    return limit - (below ? place.top() : place.left());
}

}  // namespace

void fitClippedLabels(QWidget* window) {
    const QList<QWidget*> siblings = window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* widget : siblings) {
        auto* label = qobject_cast<QLabel*>(widget);
        if (label == nullptr || label->text().isEmpty()) {
            continue;
        }
        QSize size = label->size();
        int margins = 2 * label->margin() + 2 * label->frameWidth();
        if (label->wordWrap()) {
            // Lines are laid out at the font's full line height, which can exceed its rounded
            // height that the vertical units use.
            QRect lines = QFontMetrics(label->font())
                              .boundingRect(QRect(0, 0, size.width() - margins, 1 << 20),
                                            Qt::TextWordWrap | label->alignment(), label->text());
            int needed = lines.height() + margins;
            if (needed > size.height()) {
                int height = std::min(needed, roomUpToNeighbour(window, siblings, label, true));
                label->resize(size.width(), std::max(height, size.height()));
            }
            continue;
        }
        int needed = QFontMetrics(label->font()).horizontalAdvance(label->text()) + margins;
        if (needed > size.width()) {
            int width = std::min(needed, roomUpToNeighbour(window, siblings, label, false));
            label->resize(std::max(width, size.width()), size.height());
        }
    }
}

}  // namespace vantrell
