#pragma once

#include <QLabel>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace vantrell {

// Texts that do not fit their place are shortened with an ellipsis where they are drawn, and
// shown whole in a tooltip; a text that fits shows no tooltip.

// A one-line label that draws its text shortened to its width. text() stays the whole text.
class ElidingLabel : public QLabel {
public:
    explicit ElidingLabel(QWidget* parent = nullptr, Qt::TextElideMode mode = Qt::ElideRight);

    // Whether the text is drawn shortened at the label's present width.
    bool elided() const;
    // A label in a layout can be made narrower than its text.
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    Qt::TextElideMode m_mode;
};

// The item delegate of a list: each cell as usual, and the cell's whole text as its tooltip
// when the cell shows it shortened.
class ElidedTipDelegate : public QStyledItemDelegate {
public:
    explicit ElidedTipDelegate(QAbstractItemView* view);

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

// Whether a list cell draws its text shortened at the cell's present width.
bool cellTextElided(const QAbstractItemView* view, const QModelIndex& index);

}  // namespace vantrell
