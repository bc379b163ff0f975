#include "app/TargetListControl.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "app/Pictures.h"

namespace vantrell {

TargetListControl::TargetListControl(QTreeWidget* list)
    : QObject(list), m_list(list), m_pictures(targetPictures()) {
    QStringList headers;
    for (const TargetColumn& column : kTargetColumns) {
        headers << QString::fromUtf8(column.header);
    }
    m_list->setColumnCount(3);
    m_list->setHeaderLabels(headers);
    for (int i = 0; i < 3; ++i) {
        m_list->setColumnWidth(i, kTargetColumns[i].width);
    }
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->header()->setSectionsMovable(true);
    m_list->setIconSize(QSize(16, 16));
    // The columns keep their widths; a long label such as a device path keeps both ends.
    m_list->setTextElideMode(Qt::ElideMiddle);
    connect(m_list, &QTreeWidget::itemSelectionChanged, this,
            &TargetListControl::notifyItemChanged);
}

void TargetListControl::insertRow(size_t row, const TargetRow& content) {
    auto* item = new QTreeWidgetItem;
    m_list->insertTopLevelItem(static_cast<int>(row), item);
    show(row, content);
}

void TargetListControl::updateRow(size_t row, const TargetRow& content) {
    show(row, content);
    notifyItemChanged();
}

void TargetListControl::removeRow(size_t row) {
    delete m_list->takeTopLevelItem(static_cast<int>(row));
}

void TargetListControl::scrollToRow(size_t row) {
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
