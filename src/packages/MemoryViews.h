#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "packages/FolderPicker.h"
#include "packages/PackageListView.h"
#include "packages/StatusLine.h"

namespace vantrell {

// A package list held in memory, for the tests and vantrell-cli.
class MemoryPackageListView : public PackageListView {
public:
    struct Row {
        RowImage image = RowImage::NoTarget;
        std::array<std::string, 3> columns;  // indexed by column number
    };

    void setUpColumns() override { m_columnsSetUp = true; }
    void clearRows() override { m_rows.clear(); }
    void insertRow(int index, const std::string& name) override;
    void setColumnText(int index, int column, const std::string& text) override;
    void setImage(int index, RowImage image) override;
    RowImage image(int index) const override;
    int rowCount() const override { return static_cast<int>(m_rows.size()); }
    int markedRow() const override { return m_markedRow; }

    void setMarkedRow(int row) { m_markedRow = row; }
    bool columnsSetUp() const { return m_columnsSetUp; }
    const std::vector<Row>& rows() const { return m_rows; }
    const std::string& text(int index, int column) const;

private:
    std::vector<Row> m_rows;
    int m_markedRow = -1;
    bool m_columnsSetUp = false;
};

// Remembers every text shown.
class MemoryStatusLine : public StatusLine {
public:
    void showText(const std::string& text) override { m_texts.push_back(text); }

    // The text on show: the last one, or empty before any.
    std::string text() const { return m_texts.empty() ? std::string() : m_texts.back(); }
    const std::vector<std::string>& texts() const { return m_texts; }
    void clear() { m_texts.clear(); }

private:
    std::vector<std::string> m_texts;
};

// A picker that answers with a preset choice (nothing: Cancel) and, like the dialog, shows the
// status text of the folders it is told to pass over before choosing.
class ScriptedFolderPicker : public FolderPicker {
public:
    explicit ScriptedFolderPicker(std::optional<std::string> choice = std::nullopt,
                                  std::vector<std::string> visited = {})
        : m_choice(std::move(choice)), m_visited(std::move(visited)) {}

    std::optional<std::string> pickFolder(const std::string& title,
                                          const std::string& initialFolder,
                                          const StatusTextFor& statusTextFor) override;

    const std::string& lastTitle() const { return m_lastTitle; }
    const std::string& lastInitialFolder() const { return m_lastInitialFolder; }
    // The status texts shown, one per visited folder, in order.
    const std::vector<std::string>& statusTexts() const { return m_statusTexts; }

private:
    std::optional<std::string> m_choice;
    std::vector<std::string> m_visited;
    std::string m_lastTitle;
    std::string m_lastInitialFolder;
    std::vector<std::string> m_statusTexts;
};

}  // namespace vantrell
