#pragma once

#include <QDialog>
#include <atomic>
#include <cstdint>

class QPlainTextEdit;
class QPushButton;

namespace vantrell {

// The diagnostic log in a window of its own beside the main window: the lines kept so far and
// each new one as it comes, newest last, selectable and copyable. It follows the log from its
// creation to its end, shown or not.
class LogWindow : public QDialog {
public:
    explicit LogWindow(QWidget* owner);
    ~LogWindow() override;

    // Moves the window right of other (below it when there is no room), on other's screen.
    void placeBeside(const QWidget& other);

    QPlainTextEdit* text() const { return m_text; }
    QPushButton* copyButton() const { return m_copy; }

private:
    // Appends the lines logged since the last call.
    void takeNewLines();

    QPlainTextEdit* m_text;
    QPushButton* m_copy;
    uint64_t m_seen = 0;
    uint64_t m_listener = 0;
    std::atomic<bool> m_pending{false};
};

}  // namespace vantrell
