/*
 * Keeps list rows in a vector whose index is the row number, and answers folder requests from a
 * preset script. A row must be inserted before its text or image is set. Row and column numbers
 * out of range throw std::out_of_range.
 */
#include "packages/MemoryViews.h"

#include <stdexcept>

namespace vantrell {
namespace {

size_t checkedRow(int index, size_t count) {
    if (index < 0 || static_cast<size_t>(index) >= count) {
        throw std::out_of_range("package list row out of range");
    }
    return static_cast<size_t>(index);
}

}  // namespace

void MemoryPackageListView::insertRow(int index, const std::string& name) {
    // The row count itself is allowed here and appends; a smaller index moves later rows down by
    // one.
    if (index < 0 || static_cast<size_t>(index) > m_rows.size()) {
        throw std::out_of_range("package list row out of range");
    }
    Row row;
    row.columns[static_cast<size_t>(kNameColumn)] = name;
    m_rows.insert(m_rows.begin() + index, std::move(row));
}

void MemoryPackageListView::setColumnText(int index, int column, const std::string& text) {
    // A negative column turns into a huge size_t, so at() rejects it just as it does 3.
    m_rows[checkedRow(index, m_rows.size())].columns.at(static_cast<size_t>(column)) = text;
}

void MemoryPackageListView::setImage(int index, RowImage image) {
    m_rows[checkedRow(index, m_rows.size())].image = image;
}

RowImage MemoryPackageListView::image(int index) const {
    return m_rows[checkedRow(index, m_rows.size())].image;
}

const std::string& MemoryPackageListView::text(int index, int column) const {
    return m_rows[checkedRow(index, m_rows.size())].columns.at(static_cast<size_t>(column));
}

std::optional<std::string> ScriptedFolderPicker::pickFolder(const std::string& title,
                                                            const std::string& initialFolder,
                                                            const StatusTextFor& statusTextFor) {
    m_lastTitle = title;
    m_lastInitialFolder = initialFolder;
    // Texts pile up over repeated calls, while the title and initial folder keep only the latest.
    for (const std::string& folder : m_visited) {
        m_statusTexts.push_back(statusTextFor(folder));
    }
    return m_choice;
}

}  // namespace vantrell
