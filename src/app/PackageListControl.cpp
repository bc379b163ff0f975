#include "app/PackageListControl.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTreeWidget>

#include "app/ElidedText.h"
#include "app/Pictures.h"

namespace vantrell {

// The list is the QObject parent, so it deletes this object and the handlers end with it.
PackageListControl::PackageListControl(QTreeWidget* list)
    : QObject(list), m_list(list), m_pictures(packagePictures()) {
    connect(m_list, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        int row = m_list->indexOfTopLevelItem(item);
        // indexOfTopLevelItem() gives -1 for an item that is not a top-level row; an unset handler
        // is skipped.
        if (row >= 0 && m_rowClicked) {
            m_rowClicked(row);
        }
    });
    m_list->installEventFilter(this);
}

void PackageListControl::setUpColumns() {
    QStringList titles;
    for (const ColumnSpec& column : kPackageColumns) {
        titles << QString::fromUtf8(column.title);
    }
    m_list->setColumnCount(static_cast<int>(kPackageColumns.size()));
    m_list->setHeaderLabels(titles);
    for (size_t i = 0; i < kPackageColumns.size(); ++i) {
        m_list->setColumnWidth(static_cast<int>(i), kPackageColumns[i].widthPixels);
    }
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setIconSize(QSize(16, 16));
    // The description takes what a wider list gains; a text cut short shows whole as a tooltip.
    m_list->header()->setStretchLastSection(true);
    // The view does not own its delegate; the parent passed here is what gets it deleted.
    m_list->setItemDelegate(new ElidedTipDelegate(m_list));
}

void PackageListControl::clearRows() {
    m_list->clear();
}

void PackageListControl::insertRow(int index, const std::string& name) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(name));
    m_list->insertTopLevelItem(index, item);
    // Runs after the insertion because setImage() looks the row up by index. It also gives each
    // new row a stored state for image() to read.
    setImage(index, RowImage::NoTarget);
}

void PackageListControl::setColumnText(int index, int column, const std::string& text) {
    if (QTreeWidgetItem* item = m_list->topLevelItem(index)) {
        item->setText(column, QString::fromStdString(text));
    }
}

void PackageListControl::setImage(int index, RowImage image) {
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    if (item == nullptr) {
        return;
    }
    // The state is stored as a number beside the icon, since image() could not tell it from the
    // icon.
    item->setData(0, Qt::UserRole, static_cast<int>(image));
    auto picture = static_cast<size_t>(image);
    // A value past the last picture is still stored, but the row keeps the icon it had.
    if (picture < m_pictures.size()) {
        item->setIcon(0, QIcon(m_pictures[picture]));
    }
}

RowImage PackageListControl::image(int index) const {
    QTreeWidgetItem* item = m_list->topLevelItem(index);
    return item ? static_cast<RowImage>(item->data(0, Qt::UserRole).toInt()) : RowImage::NoTarget;
}

int PackageListControl::rowCount() const {
    return m_list->topLevelItemCount();
}

int PackageListControl::markedRow() const {
    QTreeWidgetItem* item = m_list->currentItem();
    // The current item can be deselected and still be current, so being current is not enough to
    // count as marked.
    if (item == nullptr || !item->isSelected()) {
        return -1;
    }
    return m_list->indexOfTopLevelItem(item);
}

bool PackageListControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress && m_key) {
        bool space = static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space;
        QTreeWidgetItem* focused = m_list->currentItem();
        if (space && focused != nullptr) {
            // The row with the focus frame is the one the key means, also before the list has
            // marked it: one press ticks it, and the list's own handling would only mark it.
            focused->setSelected(true);
            m_key(true);
            return true;
        }
        m_key(space);
    }
    return QObject::eventFilter(watched, event);
}

void StatusBarLine::showText(const std::string& text) {
    // The bar has room for one line: the lines of a text of several stand side by side there,
    // rather than the first alone with the top of the second cut off below it.
    QString line = QString::fromStdString(text);
    // The pairs go first: "a\r\nb" becomes "a b", whereas replacing "\n" first would leave the
    // "\r" in the text.
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_text->setText(line);
}

}  // namespace vantrell
