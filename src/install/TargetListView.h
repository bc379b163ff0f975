#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrell {

// The pictures of the target list, indexes into one strip of five 16x16 images whose
// transparent colour is yellow (255, 255, 0).
enum class TargetPicture : int {
    Router = 0,
    RouterInstalled = 1,
    RouterFailed = 2,
    HardDisk = 3,
    RemovableMedia = 4,
};

// One column of the target list: its header and the text its width is made to show whole
// (the view measures it in its own font). A label of 16 characters fits its column, and so do
// a mac, "Removable media", "Waiting reboot" and "Installing 100%".
struct TargetColumn {
    const char* header;
    const char* fits;
};
inline constexpr TargetColumn kTargetColumns[3] = {
    {"Label", "0000000000000000"},
    {"MAC address / Media", "00:00:00:00:00:00"},
    {"Status", "Installing 100%"},
};

// What one row shows: the picture beside column 0 and the three column texts.
struct TargetRow {
    TargetPicture picture = TargetPicture::Router;
    std::string label;    // column 0
    std::string address;  // column 1: the mac in text form, "Hard disk" or "Removable media"
    std::string status;   // column 2: the status text

    bool operator==(const TargetRow&) const = default;
};

// The presentation of the target list. TargetList decides what the rows hold; a view only
// shows them. Rows are numbered from 0 in display order; the list appends new rows at the
// end, so a row's number changes only when a row before it goes. The GUI implements this over
// its list control (whole-row selection, single selection, movable column headers, the
// columns of kTargetColumns); MemoryTargetListView keeps the rows in memory for tests and the
// CLI.
class TargetListView {
public:
    virtual ~TargetListView() = default;

    // Inserts a row before row (row == the row count appends).
    virtual void insertRow(size_t row, const TargetRow& content) = 0;
    // Replaces everything row shows.
    virtual void updateRow(size_t row, const TargetRow& content) = 0;
    // Replaces the status column only, for a row whose target stays what it was (a new
    // percentage): no item change is reported for it.
    virtual void updateStatus(size_t row, const std::string& status) = 0;
    virtual void removeRow(size_t row) = 0;
    // Scrolls so that row is visible.
    virtual void scrollToRow(size_t row) = 0;
    // The rows the operator has selected, in any order.
    virtual std::vector<size_t> selectedRows() const = 0;
    // Makes row the only selected row.
    virtual void selectRow(size_t row) = 0;
};

// A view that keeps its rows in memory.
class MemoryTargetListView : public TargetListView {
public:
    void insertRow(size_t row, const TargetRow& content) override;
    void updateRow(size_t row, const TargetRow& content) override;
    void updateStatus(size_t row, const std::string& status) override;
    void removeRow(size_t row) override;
    void scrollToRow(size_t row) override { m_scrolledTo = row; }
    std::vector<size_t> selectedRows() const override { return m_selected; }
    void selectRow(size_t row) override { m_selected = {row}; }

    // Tests select several rows, or none.
    void setSelectedRows(std::vector<size_t> rows) { m_selected = std::move(rows); }
    const std::vector<TargetRow>& rows() const { return m_rows; }
    // The row last scrolled to; SIZE_MAX before the first scroll.
    size_t scrolledTo() const { return m_scrolledTo; }

private:
    std::vector<TargetRow> m_rows;
    std::vector<size_t> m_selected;
    size_t m_scrolledTo = static_cast<size_t>(-1);
};

}  // namespace vantrell
