#pragma once

#include <QAbstractItemView>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <string>

#include "WindowWait.h"

namespace vantrell::test {

// The row of a file dialog's list that shows name, once the dialog has read that far into the
// folder it shows; invalid until then.
inline QModelIndex listedEntry(QFileDialog* dialog, const QString& name) {
    auto* view = dialog->findChild<QAbstractItemView*>("listView");
    if (view == nullptr || view->model() == nullptr) {
        return {};
    }
    QAbstractItemModel* model = view->model();
    QModelIndex root = view->rootIndex();
    for (int row = 0; row < model->rowCount(root); ++row) {
        QModelIndex entry = model->index(row, 0, root);
        if (entry.data(QFileSystemModel::FileNameRole).toString() == name) {
            return entry;
        }
    }
    return {};
}

// Chooses path in a file dialog as the operator does: opens the folder that holds it, waits, at
// most 10 s, until the dialog has read the folder and lists the entry, selects it there and
// accepts. The dialog reads a folder on a thread of its own; what is chosen before it lists the
// entry is not what it returns. False when the entry never showed (the dialog then stays open).
inline bool chooseInFileDialog(QFileDialog* dialog, const std::string& path) {
    QFileInfo chosen(QString::fromStdString(path));
    QString folder = chosen.absolutePath();
    if (QDir(dialog->directory()).absolutePath() != folder) {
        dialog->setDirectory(folder);
    }
    QModelIndex entry;
    if (!waitWithEvents(
            [&] {
                entry = listedEntry(dialog, chosen.fileName());
                return entry.isValid();
            },
            10000)) {
        return false;
    }
    auto* view = dialog->findChild<QAbstractItemView*>("listView");
    view->setCurrentIndex(entry);
    view->selectionModel()->select(entry,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QMetaObject::invokeMethod(dialog, "accept");
    return true;
}

}  // namespace vantrell::test
