#pragma once

#include <QObject>
#include <QPixmap>
#include <functional>
#include <vector>

#include "install/TargetListView.h"

class QTreeWidget;

namespace vantrell {

// The target list's presentation on the window's list control: the three columns wide enough
// for their texts and resizable, the five pictures, whole-row single selection, movable
// columns, and the whole text of a cell cut short as its tooltip. It reports an
// item change after every selection change and after every row update, as the window's
// handler expects them: after the change.
class TargetListControl : public QObject, public TargetListView {
public:
    explicit TargetListControl(QTreeWidget* list);

    void insertRow(size_t row, const TargetRow& content) override;
    void updateRow(size_t row, const TargetRow& content) override;
    void updateStatus(size_t row, const std::string& status) override;
    void removeRow(size_t row) override;
    // Scrolls to a row just inserted only when the last row showed before the insert.
    void scrollToRow(size_t row) override;
    std::vector<size_t> selectedRows() const override;
    void selectRow(size_t row) override;

    // The Address column (the fourth, after those of the target list): what the row's router
    // got or will get.
    void showAddress(size_t row, const std::string& text);

    // The list's width at which every column shows whole beside a vertical scroll bar.
    int widthShowingColumns() const;

    void setItemChangedHandler(std::function<void()> handler) {
        m_itemChanged = std::move(handler);
    }

private:
    void show(size_t row, const TargetRow& content);
    void notifyItemChanged();
    // Whether some of the last row shows in the view: the view is at its bottom.
    bool showsLastRow() const;

    QTreeWidget* m_list;
    std::vector<QPixmap> m_pictures;
    std::function<void()> m_itemChanged;
    bool m_followNewRows = true;
};

}  // namespace vantrell
