/*
 * Runs two modal, widget-based Qt file dialogs, one for a folder and one for a script, and turns
 * each outcome into a path or nullopt. The folder dialog carries an extra label whose text comes
 * from the caller's callback, refreshed as the operator moves through the directories.
 */
#include "app/QtFolderPicker.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>

namespace vantrell {

std::optional<std::string> QtFolderPicker::pickFolder(const std::string& title,
                                                      const std::string& initialFolder,
                                                      const StatusTextFor& statusTextFor) {
    QFileDialog dialog(m_owner, QString::fromStdString(title));
    dialog.setObjectName("folderPicker");
    // The widget-based dialog, so the status line can live inside it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);

    // The dialog owns the label, so it goes when the dialog leaves scope, even if the layout is
    // not a grid and the label is never placed.
    auto* status = new QLabel(&dialog);
    status->setObjectName("folderStatus");
    if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout())) {
        // rowCount() is one past the last row, so the label gets a new row of its own across the
        // full width.
        grid->addWidget(status, grid->rowCount(), 0, 1, grid->columnCount());
    }
    // A path that is not a directory leaves the last folder's text standing. The captured
    // references stay valid because the dialog lives only within this call.
    auto showCount = [&](const QString& path) {
        QFileInfo info(path);
        if (info.isDir()) {
            status->setText(
                QString::fromStdString(statusTextFor(info.absoluteFilePath().toStdString())));
        }
    };
    QObject::connect(&dialog, &QFileDialog::currentChanged, &dialog, showCount);
    QObject::connect(&dialog, &QFileDialog::directoryEntered, &dialog, showCount);

    QString initial = QString::fromStdString(initialFolder);
    dialog.setDirectory(initial);
    // Fills the line before the operator has moved, without relying on a signal for the starting
    // folder.
    showCount(initial);

    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    QStringList chosen = dialog.selectedFiles();
    // Accepting is not enough: the choice must still be an existing directory, otherwise the
    // caller sees the same result as a cancel.
    if (chosen.isEmpty() || !QFileInfo(chosen.front()).isDir()) {
        return std::nullopt;
    }
    return chosen.front().toStdString();
}

std::optional<std::string> pickScriptFile(QWidget* owner) {
    QFileDialog dialog(owner, "Select script");
    dialog.setObjectName("scriptPicker");
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({"Script File (*.rsc)", "All Files (*.*)"});
    // Only the starting filter; with "All Files" the returned path can have any extension.
    dialog.selectNameFilter("Script File (*.rsc)");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().front().toStdString();
}

}  // namespace vantrell
