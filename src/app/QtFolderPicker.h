#pragma once

#include "packages/FolderPicker.h"

class QWidget;

namespace vantrell {

// The folder picker as a file dialog for directories, with a status line under the folder
// view that shows the package count of the folder the selection is on.
class QtFolderPicker : public FolderPicker {
public:
    explicit QtFolderPicker(QWidget* owner) : m_owner(owner) {}

    std::optional<std::string> pickFolder(const std::string& title,
                                          const std::string& initialFolder,
                                          const StatusTextFor& statusTextFor) override;

private:
    QWidget* m_owner;
};

// The script picker: "Select script", filters "Script File (*.rsc)" and "All Files (*.*)",
// an existing file only. Nothing when the operator cancels.
std::optional<std::string> pickScriptFile(QWidget* owner);

}  // namespace vantrell
