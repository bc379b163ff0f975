#include "app/TargetListControl.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>

#include "app/ElidedText.h"
#include "app/Pictures.h"

namespace vantrell {
namespace {

constexpr int kPictureSize = 16;
constexpr int kColumnCount = 4;
constexpr int kAddressColumn = 3;

// The width that shows text whole in a cell of the list, with the picture in column 0: the
// text, the style's margins on either side of it, and the picture with its own.
int columnWidthFor(const QTreeWidget* list, const char* text, bool picture) {
    QStyle* style = list->style();
    int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, list) + 1;
    int width = list->fontMetrics().horizontalAdvance(QString::fromUtf8(text)) + 4 * margin;
    if (picture) {
        width += kPictureSize + 2 * margin;
    }
    return width;
}

}  // namespace

TargetListControl::TargetListControl(QTreeWidget* list)
    : QObject(list), m_list(list), m_pictures(targetPictures()) {
    QStringList headers;
    for (const TargetColumn& column : kTargetColumns) {
        headers << QString::fromUtf8(column.header);
    }
    // The window adds the Address column: the address each router got or will get.
    headers << "Address";
    m_list->setColumnCount(kColumnCount);
    m_list->setHeaderLabels(headers);
    QHeaderView* header = m_list->header();
    int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < kColumnCount; ++i) {
        const char* fits = i < 3 ? kTargetColumns[i].fits : "255.255.255.255/32";
        int cells = columnWidthFor(m_list, fits, i == 0);
        int title = header->fontMetrics().horizontalAdvance(headers[i]) + 2 * headerMargin;
        m_list->setColumnWidth(i, std::max(cells, title));
    }
    // The operator can widen or narrow each column; a text cut short shows whole as a tooltip.
    m_list->header()->setSectionResizeMode(QHeaderView::Interactive);
    // A wider list gives its room to the last column rather than to an empty strip.
    m_list->header()->setStretchLastSection(true);
    m_list->setItemDelegate(new ElidedTipDelegate(m_list));
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setSectionsMovable(true);
    m_list->setIconSize(QSize(16, 16));
    // A label longer than its column, such as a device path, keeps both ends.
    m_list->setTextElideMode(Qt::ElideMiddle);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            &TargetListControl::notifyItemChanged);
}

int TargetListControl::widthShowingColumns() const {
    int columns = 0;
    for (int i = 0; i < m_list->columnCount(); ++i) {
        columns += m_list->columnWidth(i);
    }
    int scrollBar = m_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_list);
    return columns + 2 * m_list->frameWidth() + scrollBar;
}

void TargetListControl::insertRow(size_t row, const TargetRow& content) {
    // The view follows new rows only when the operator left it at the bottom: a row read or
    // about to be clicked stays where it is.
    m_followNewRows = showsLastRow();
    auto* item = new QTreeWidgetItem;
    m_list->insertTopLevelItem(static_cast<int>(row), item);
    show(row, content);
}

void TargetListControl::updateRow(size_t row, const TargetRow& content) {
    show(row, content);
    notifyItemChanged();
}

void TargetListControl::updateStatus(size_t row, const std::string& status) {
    if (QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(row))) {
        item->setText(2, QString::fromStdString(status));
    }
}

void TargetListControl::showAddress(size_t row, const std::string& text) {
    QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(row));
    QString shown = QString::fromStdString(text);
    if (item != nullptr && item->text(kAddressColumn) != shown) {
        item->setText(kAddressColumn, shown);
    }
}

void TargetListControl::removeRow(size_t row) {
    QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(row));
    bool wasSelected = item != nullptr && item->isSelected();
    delete m_list->takeTopLevelItem(static_cast<int>(row));
    if (wasSelected) {
        // The list would move the selection to the row that took this one's place: a target
        // the operator never chose, under a focused "Cancel" or "Install".
        m_list->selectionModel()->clear();
    }
}

bool TargetListControl::showsLastRow() const {
    int count = m_list->topLevelItemCount();
    if (count == 0) {
        return true;
    }
    QRect last = m_list->visualItemRect(m_list->topLevelItem(count - 1));
    return last.isValid() && last.top() < m_list->viewport()->height();
}

void TargetListControl::scrollToRow(size_t row) {
    if (!m_followNewRows) {
        return;
    }
    if (QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(row))) {
        m_list->scrollToItem(item);
    }
}

std::vector<size_t> TargetListControl::selectedRows() const {
    std::vector<size_t> rows;
    for (QTreeWidgetItem* item : m_list->selectedItems()) {
        int index = m_list->indexOfTopLevelItem(item);
        if (index >= 0) {
            rows.push_back(static_cast<size_t>(index));
        }
    }
    return rows;
}

void TargetListControl::selectRow(size_t row) {
    if (QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(row))) {
        m_list->setCurrentItem(item);
        m_list->clearSelection();
        item->setSelected(true);
    }
}

void TargetListControl::show(size_t row, const TargetRow& content) {
    QTreeWidgetItem* item = m_list->topLevelItem(static_cast<int>(row));
    if (item == nullptr) {
        return;
    }
    auto picture = static_cast<size_t>(content.picture);
    if (picture < m_pictures.size()) {
        item->setIcon(0, QIcon(m_pictures[picture]));
    }
    item->setData(0, Qt::UserRole, static_cast<int>(content.picture));
    item->setText(0, QString::fromStdString(content.label));
    item->setText(1, QString::fromStdString(content.address));
    item->setText(2, QString::fromStdString(content.status));
}

void TargetListControl::notifyItemChanged() {
    if (m_itemChanged) {
        m_itemChanged();
    }
}

}  // namespace vantrell
