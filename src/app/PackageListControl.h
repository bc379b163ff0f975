#pragma once

#include <QObject>
#include <QPixmap>
#include <functional>
#include <vector>

#include "packages/PackageListView.h"
#include "packages/StatusLine.h"

class QLabel;
class QTreeWidget;

namespace vantrell {

// The catalogue's presentation on the window's package list: three columns, six pictures,
// whole-row selection. It reports clicks on rows and key presses to the window.
class PackageListControl : public QObject, public PackageListView {
public:
    explicit PackageListControl(QTreeWidget* list);

    void setUpColumns() override;
    void clearRows() override;
    void insertRow(int index, const std::string& name) override;
    void setColumnText(int index, int column, const std::string& text) override;
    void setImage(int index, RowImage image) override;
    RowImage image(int index) const override;
    int rowCount() const override;
    int markedRow() const override;

    // A click on a row, with its index.
    void setRowClickedHandler(std::function<void(int row)> handler) {
        m_rowClicked = std::move(handler);
    }
    // A key press in the list, before the list handles it; space tells whether it was the space
    // bar.
    void setKeyHandler(std::function<void(bool space)> handler) { m_key = std::move(handler); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTreeWidget* m_list;
    std::vector<QPixmap> m_pictures;
    std::function<void(int)> m_rowClicked;
    std::function<void(bool)> m_key;
};

// The status bar's one text part as the catalogue's status line.
class StatusBarLine : public StatusLine {
public:
    explicit StatusBarLine(QLabel* text) : m_text(text) {}
    void showText(const std::string& text) override;

private:
    QLabel* m_text;
};

}  // namespace vantrell
