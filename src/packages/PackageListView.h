#pragma once

#include <array>
#include <string>

namespace vantrell {

// The status image of a package row: an index into a strip of six 16x16 pictures whose
// transparent colour is yellow (255, 255, 0).
enum class RowImage : int {
    NoTarget = 0,           // package symbol: no target is selected
    Selected = 1,           // ticked box
    NotSelected = 2,        // empty box
    Missing = 3,            // red circle with a cross: a dependency has no provider
    SelectedLocked = 4,     // ticked box with a padlock: selected, target not ready
    NotSelectedLocked = 5,  // empty box with a padlock: not selected, target not ready
};

inline constexpr int kRowImageCount = 6;

// The package list's columns, left to right.
inline constexpr int kNameColumn = 0;
inline constexpr int kVersionColumn = 1;
inline constexpr int kDescriptionColumn = 2;

struct ColumnSpec {
    const char* title;
    int widthPixels;
};

inline constexpr std::array<ColumnSpec, 3> kPackageColumns{{
    {"Name", 100},
    {"Version", 70},
    {"Description", 390},
}};

// The list control that shows the catalogue: row i always shows package i. The desktop program
// implements it over its list widget; MemoryPackageListView serves the tests and vantrell-cli.
class PackageListView {
public:
    virtual ~PackageListView() = default;

    // Creates the columns of kPackageColumns, the strip of kRowImageCount images and
    // full-row selection. Called once, before any row exists.
    virtual void setUpColumns() = 0;
    // Deletes every row.
    virtual void clearRows() = 0;
    // Inserts a row at index (0 to rowCount()) showing name in the Name column and image
    // NoTarget; the later rows move down by one.
    virtual void insertRow(int index, const std::string& name) = 0;
    // Sets the text of a column (kVersionColumn or kDescriptionColumn) of a row.
    virtual void setColumnText(int index, int column, const std::string& text) = 0;
    virtual void setImage(int index, RowImage image) = 0;
    virtual RowImage image(int index) const = 0;
    virtual int rowCount() const = 0;
    // The row that holds the list's selection mark (the operator's cursor, not a package
    // selection), or -1 when none does.
    virtual int markedRow() const = 0;
};

}  // namespace vantrell
