#pragma once

#include <functional>
#include <optional>
#include <string>

namespace vantrell {

// The platform's modal folder-selection dialog, owned by the main window.
class FolderPicker {
public:
    // The text the picker's status line shows for a folder the selection moved to.
    using StatusTextFor = std::function<std::string(const std::string& folder)>;

    virtual ~FolderPicker() = default;

    // Shows the picker titled title with initialFolder preselected. Whenever the selection
    // moves to a file-system folder, the picker's own status line shows statusTextFor(folder).
    // Returns the chosen folder; nothing on Cancel or when the choice is not a file-system
    // folder.
    virtual std::optional<std::string> pickFolder(const std::string& title,
                                                  const std::string& initialFolder,
                                                  const StatusTextFor& statusTextFor) = 0;
};

}  // namespace vantrell
