#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "packages/Architecture.h"
#include "packages/FolderPicker.h"
#include "packages/Package.h"
#include "packages/PackageListView.h"
#include "packages/ProviderSearch.h"
#include "packages/SelectionCascade.h"
#include "packages/StatusLine.h"

namespace vantrell {

// The packages of one directory, shown in the package list, with the dependency and conflict
// rules of the operator's selection. Row i of the list always shows package i; packages are in
// file-name order. Used on the user-interface thread only, so it takes no lock.
//
// A target's package selection is an ordered list of file names (Target::packages). The
// catalogue does not keep it: the main window applies it after each reload (applySelection),
// and the selection rules rewrite it (changeState).
class PackageCatalogue {
public:
    using Selection = std::vector<std::string>;

    // Creates the list's columns, sets the directory and the architecture filter and reloads.
    // The window starts with the filter 0; vantrell-cli passes its --arch.
    PackageCatalogue(FolderPicker& picker, PackageListView& list, StatusLine& status,
                     std::string directory, Architecture filter = kNoArchitectureFilter);
    PackageCatalogue(const PackageCatalogue&) = delete;
    PackageCatalogue& operator=(const PackageCatalogue&) = delete;

    // Sets the directory and the filter, then reloads.
    void rescan(const std::string& directory, Architecture filter);
    // Rebuilds the packages and the rows from the files of the directory, under the filter.
    // Every selected flag starts false; the caller applies a target's selection afterwards.
    void reload();
    // Runs the folder picker. On a choice: sets the directory, reloads with the filter
    // unchanged and returns true. Cancel changes nothing and returns false.
    bool browseDirectory();

    const std::string& directory() const { return m_directory; }
    Architecture architectureFilter() const { return m_filter; }

    int packageCount() const { return static_cast<int>(m_packages.size()); }
    const Package& package(int index) const { return m_packages.at(static_cast<size_t>(index)); }
    const std::vector<Package>& packages() const { return m_packages; }

    // A package file of the directory that the last reload could not read, and why.
    struct UnreadableFile {
        std::string fileName;
        std::string reason;  // the system's text, "Permission denied"
        // "NAME cannot be read: REASON"
        std::string text() const { return fileName + " cannot be read: " + reason; }
    };
    // Those files in file-name order; each was also logged.
    const std::vector<UnreadableFile>& unreadableFiles() const { return m_unreadable; }
    // The one of that file name; nothing when it was read or is no package file of the
    // directory.
    const UnreadableFile* findUnreadable(std::string_view fileName) const;

    // Lookups for the install command.
    // The index of the package with that file name (exact, case-sensitive), or -1.
    int findByFileName(std::string_view fileName) const;
    // The package's file size; 0 for a name the catalogue does not hold.
    uint32_t fileSize(std::string_view fileName) const;
    // False for a name the catalogue does not hold; true when the version reaches minimum;
    // otherwise true unless the package (by the name read from the file) is the base package
    // "system" or "orvanel".
    bool meetsMinimumVersion(std::string_view fileName, Version minimum) const;

    // "Missing: " and the names of the dependencies that have no provider left after
    // exclusion, joined with ", "; empty when nothing is missing.
    std::string missingText(int index) const;
    // The status bar's "NAME depends on ..." text: each dependency that has a usable provider,
    // with its range, or "nothing".
    std::string dependsText(int index) const;

    // The selection rules.
    // Sets the row's image; the selected flag becomes true for Selected and SelectedLocked
    // and false for every other image.
    void setRowImage(int index, RowImage image);
    RowImage rowImage(int index) const;
    // Selects (with a provider for each dependency, deselecting every conflict) or deselects
    // (with every selected package that relied on it alone) one package, however deep the
    // cascade goes. Package files that contradict each other would make the rules undo and
    // redo each other without end: the cascade stops where it meets a state it was in before
    // (logged), tells so in the status line and returns false, the flags and images in step
    // as far as it got.
    bool setSelected(int index, bool on);
    // Toggles one package through setSelected, then replaces selection with the file names
    // of all selected packages in index order. False when the rules stopped on a contradiction.
    bool changeState(int index, Selection& selection);
    // Ticks exactly the packages named in selection and unticks all others, image Missing
    // included, without any rule. Names the catalogue does not hold are ignored.
    void applySelection(const Selection& selection);
    // The display without a target: image NoTarget on every row that does not show Missing,
    // which clears every selected flag.
    void showWithoutTarget();
    // The selection ordered for installing: each file after the selected providers of its
    // dependencies; a cycle is broken at the first package met again. Names the catalogue
    // does not hold keep their place.
    Selection installOrder(const Selection& selection);

private:
    void visit(int index, Selection& order);

    FolderPicker& m_picker;
    PackageListView& m_list;
    StatusLine& m_status;
    std::string m_directory;
    Architecture m_filter = kNoArchitectureFilter;
    std::vector<Package> m_packages;
    std::vector<UnreadableFile> m_unreadable;
    ProviderIndex m_providers;
    SelectionCascade m_cascade{m_packages, m_providers, [this](int index, bool on) {
                                   setRowImage(index,
                                               on ? RowImage::Selected : RowImage::NotSelected);
                               }};
};

}  // namespace vantrell
