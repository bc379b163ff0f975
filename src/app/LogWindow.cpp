/*
 * Shows the log history in a read-only text box that is filled by pulling: the subscription only
 * wakes the window, and takeNewLines then fetches what came after the last line seen. Logging
 * threads touch nothing but the m_pending flag and a queued call, so the widgets stay with the
 * user-interface thread.
 */
#include "app/LogWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/DialogUnits.h"
#include "runtime/LogHistory.h"

namespace vantrell {

LogWindow::LogWindow(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Log");
    setModal(false);
    DialogUnits units = useWindowFont(this);
    resize(units.x(400), units.y(200));

    m_text = new QPlainTextEdit(this);
    m_text->setObjectName("logText");
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setMaximumBlockCount(static_cast<int>(LogHistory::kMaxLines));
    m_copy = new QPushButton("Copy all", this);
    m_copy->setObjectName("logCopy");
    // In a dialog, a push button is otherwise an auto-default one that Enter can press.
    m_copy->setAutoDefault(false);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("logClose");
    close->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_copy);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addLayout(buttons);

    connect(m_copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(m_text->toPlainText()); });
    // Hiding keeps the object and its subscription, so the text goes on growing while out of
    // sight.
    connect(close, &QPushButton::clicked, this, &QDialog::hide);

    takeNewLines();
    // Lines come from any thread; one posted call takes all that arrived before it runs.
    m_listener = LogHistory::instance().subscribe([this](std::string_view) {
        // exchange returns the old value: of many lines arriving together, just the first finds
        // false and posts a call.
        if (!m_pending.exchange(true)) {
            QMetaObject::invokeMethod(
                this, [this] { takeNewLines(); }, Qt::QueuedConnection);
        }
    });
}

LogWindow::~LogWindow() {
    // The subscribed callback captures this, so it must be gone before the members are.
    LogHistory::instance().unsubscribe(m_listener);
}

void LogWindow::placeBeside(const QWidget& other) {
    QScreen* screen = other.screen() ? other.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    QRect room = screen->availableGeometry();
    QRect beside = other.frameGeometry();
    QSize size = frameGeometry().size();
    QPoint place(beside.right() + 1, beside.top());
    // QRect's right() is the last pixel inside, hence the + 1. In a room 0 to 1919, a 600-pixel
    // window placed at 1400 would reach 2000, past 1920, and goes below instead.
    if (place.x() + size.width() > room.right() + 1) {
        place = QPoint(beside.left(), beside.bottom() + 1);
    }
    // The upper limit is applied first, so a window larger than the room keeps its left and top
    // edges visible.
    place.setX(std::max(room.left(), std::min(place.x(), room.right() + 1 - size.width())));
    place.setY(std::max(room.top(), std::min(place.y(), room.bottom() + 1 - size.height())));
    move(place);
}

void LogWindow::takeNewLines() {
    // Cleared before the read: a line that comes during it posts another call. Cleared afterwards,
    // that line's wake-up could be lost.
    m_pending = false;
    LogHistory::Lines news = LogHistory::instance().linesAfter(m_seen);
    m_seen = news.last;
    if (news.lines.empty()) {
        return;
    }
    QScrollBar* bar = m_text->verticalScrollBar();
    // The view follows the newest line unless the operator has scrolled up to read.
    bool atEnd = bar->value() == bar->maximum();
    for (const std::string& line : news.lines) {
        m_text->appendPlainText(QString::fromStdString(line));
    }
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

}  // namespace vantrell
