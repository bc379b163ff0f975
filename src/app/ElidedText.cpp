/*
 * Draws label texts shortened when they are too wide, and shows the whole text as a tooltip for
 * labels and list cells. A label's painting and its tooltip both ask elided(), so they agree on
 * what is shortened. For cells, the delegate asks cellTextElided, which rebuilds the style's
 * layout of the cell and compares the text's width with the room left.
 */
#include "app/ElidedText.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace vantrell {

ElidingLabel::ElidingLabel(QWidget* parent, Qt::TextElideMode mode)
    : QLabel(parent), m_mode(mode) {}

bool ElidingLabel::elided() const {
    // The margin lies inside the contents on both sides: with contents 100 wide and a margin of 2,
    // a text of 96 pixels fits and one of 97 is shortened.
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 2 * margin();
}

QSize ElidingLabel::minimumSizeHint() const {
    // Zero width lets a layout squeeze the label below its text; the height stays the base
    // class's, so the line is not cut.
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidingLabel::paintEvent(QPaintEvent* event) {
    if (!elided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QRect room = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    QString shown = fontMetrics().elidedText(text(), m_mode, room.width());
    style()->drawItemText(&painter, room, static_cast<int>(alignment()), palette(), isEnabled(),
                          shown, foregroundRole());
}

bool ElidingLabel::event(QEvent* event) {
    // A tooltip set on the label itself takes precedence and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        auto* help = static_cast<QHelpEvent*>(event);
        if (elided()) {
            QToolTip::showText(help->globalPos(), text(), this);
        } else {
            // Takes down a tip that may still be showing from another place.
            QToolTip::hideText();
        }
        return true;
    }
    return QLabel::event(event);
}

ElidedTipDelegate::ElidedTipDelegate(QAbstractItemView* view) : QStyledItemDelegate(view) {}

bool ElidedTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    // A cell whose model supplies its own tooltip keeps the usual handling.
    if (event->type() != QEvent::ToolTip || index.data(Qt::ToolTipRole).isValid()) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    if (cellTextElided(view, index)) {
        // The cell's rectangle is in viewport coordinates, hence the viewport as the tip's widget;
        // the tip goes when the mouse leaves that cell.
        QToolTip::showText(event->globalPos(), index.data(Qt::DisplayRole).toString(),
                           view->viewport(), view->visualRect(index));
    } else {
        QToolTip::hideText();
    }
    return true;
}

bool cellTextElided(const QAbstractItemView* view, const QModelIndex& index) {
    const auto* delegate =
        qobject_cast<const QStyledItemDelegate*>(view->itemDelegateForIndex(index));
    // A delegate of another kind, or none, may lay out its cells differently, so the answer is
    // then no.
    if (delegate == nullptr || !index.isValid()) {
        return false;
    }
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.rect = view->visualRect(index);
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = index.data(Qt::DisplayRole).toString();
    option.font = view->font();
    option.fontMetrics = QFontMetrics(option.font);
    // The style leaves space for an icon only when told of one; without this, the text's room
    // would come out too wide in cells with icons.
    if (!index.data(Qt::DecorationRole).isNull()) {
        option.features |= QStyleOptionViewItem::HasDecoration;
        option.decorationSize = view->iconSize();
    }
    QStyle* style = view->style();
    QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, view);
    // The style draws the text inside a margin on either side.
    int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    // With a text rectangle of 120 and a margin of 3, a text wider than 114 pixels counts as
    // shortened.
    return option.fontMetrics.horizontalAdvance(option.text) > text.width() - 2 * margin;
}

}  // namespace vantrell
