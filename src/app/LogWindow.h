#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>
#include <deque>
#include <string>

class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vantrell {

// The diagnostic log in a window of its own beside the main window: the lines kept so far and
// each new one as it comes, newest last, each after the time it arrived, selectable and
// copyable. A router's hardware address typed into its filter shows that router's lines alone.
// It follows the log from its creation to its end, shown or not.
class LogWindow : public QDialog {
public:
    explicit LogWindow(QWidget* owner);
    ~LogWindow() override;

    // Moves the window right of other (below it when there is no room), on other's screen.
    void placeBeside(const QWidget& other);

    QPlainTextEdit* text() const { return m_text; }
    QLineEdit* filter() const { return m_filter; }
    QPushButton* copyButton() const { return m_copy; }

private:
    struct Line {
        std::string text;
        int64_t arrivedMillis = 0;
        std::string subject;
    };
    // Appends the lines logged since the last call.
    void takeNewLines();
    // Shows again the lines the filter lets through.
    void showFiltered();
    bool passes(const Line& line) const;
    static QString shown(const Line& line);

    QPlainTextEdit* m_text;
    QLineEdit* m_filter;
    QPushButton* m_copy;
    std::deque<Line> m_lines;
    QString m_wanted;  // the filter as compared: upper case, ':' between the bytes
    uint64_t m_seen = 0;
    uint64_t m_listener = 0;
    std::atomic<bool> m_pending{false};
};

}  // namespace vantrell
