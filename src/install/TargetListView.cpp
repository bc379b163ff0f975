/*
 * Applies row changes to a vector and shifts the stored selection along with them; a row number
 * past the end appends on insert and is ignored by updates and removal.
 */
#include "install/TargetListView.h"

#include <algorithm>

namespace vantrell {

void MemoryTargetListView::insertRow(size_t row, const TargetRow& content) {
    row = std::min(row, m_rows.size());
    m_rows.insert(m_rows.begin() + static_cast<long>(row), content);
    // With row 2 selected, an insert at 2 moves the selection to 3, while an insert at 3 leaves
    // it.
    for (size_t& selected : m_selected) {
        if (selected >= row) {
            ++selected;
        }
    }
}

void MemoryTargetListView::updateRow(size_t row, const TargetRow& content) {
    if (row < m_rows.size()) {
        m_rows[row] = content;
    }
}

void MemoryTargetListView::updateStatus(size_t row, const std::string& status) {
    if (row < m_rows.size()) {
        m_rows[row].status = status;
    }
}

void MemoryTargetListView::removeRow(size_t row) {
    if (row >= m_rows.size()) {
        return;
    }
    m_rows.erase(m_rows.begin() + static_cast<long>(row));
    // A selection follows its row, as a list control's does.
    std::erase(m_selected, row);
    // No selected number equals row any more; removing row 1 turns a selected 3 into 2.
    for (size_t& selected : m_selected) {
        if (selected > row) {
            --selected;
        }
    }
}

}  // namespace vantrell
