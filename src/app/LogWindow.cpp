#include "app/LogWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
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
    auto* filterLabel = new QLabel("Router:", this);
    m_filter = new QLineEdit(this);
    m_filter->setObjectName("logFilter");
    m_filter->setPlaceholderText("hardware address, such as 02:52:53:00:00:01; empty for all");
    m_filter->setClearButtonEnabled(true);
    filterLabel->setBuddy(m_filter);
    m_copy = new QPushButton("Copy all", this);
    m_copy->setObjectName("logCopy");
    m_copy->setAutoDefault(false);
    auto* close = new QPushButton("Close", this);
    close->setObjectName("logClose");
    close->setAutoDefault(false);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(filterLabel);
    buttons->addWidget(m_filter, 1);
    buttons->addWidget(m_copy);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addLayout(buttons);

    connect(m_copy, &QPushButton::clicked, this,
            [this] { QApplication::clipboard()->setText(m_text->toPlainText()); });
    connect(close, &QPushButton::clicked, this, &QDialog::hide);
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString& typed) {
        // "02-52-53-00-00-01" and lower case find the same router as the list shows it.
        m_wanted = typed.trimmed().toUpper().replace('-', ':');
        showFiltered();
    });

    takeNewLines();
    // Lines come from any thread; one posted call takes all that arrived before it runs.
    m_listener = LogHistory::instance().subscribe([this](std::string_view) {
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

QString LogWindow::shown(const Line& line) {
    QString time = QDateTime::fromMSecsSinceEpoch(line.arrivedMillis).toString("HH:mm:ss.zzz");
    return time + "  " + QString::fromStdString(line.text);
}

bool LogWindow::passes(const Line& line) const {
    if (m_wanted.isEmpty()) {
        return true;
    }
    return QString::fromStdString(line.subject).toUpper().contains(m_wanted) ||
           QString::fromStdString(line.text).toUpper().contains(m_wanted);
}

void LogWindow::showFiltered() {
    QStringList text;
    for (const Line& line : m_lines) {
        if (passes(line)) {
            text << shown(line);
        }
    }
    m_text->setPlainText(text.join('\n'));
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
}

void LogWindow::takeNewLines() {
    m_pending = false;
    LogHistory::Lines news = LogHistory::instance().linesAfter(m_seen);
    m_seen = news.last;
    if (news.lines.empty()) {
        return;
    }
    QScrollBar* bar = m_text->verticalScrollBar();
    // The view follows the newest line unless the operator has scrolled up to read.
    bool atEnd = bar->value() == bar->maximum();
    for (size_t i = 0; i < news.lines.size(); ++i) {
        Line line{news.lines[i], news.arrivedMillis[i], news.subjects[i]};
        if (passes(line)) {
            m_text->appendPlainText(shown(line));
        }
        m_lines.push_back(std::move(line));
    }
    while (m_lines.size() > LogHistory::kMaxLines) {
        m_lines.pop_front();
    }
    if (atEnd) {
        bar->setValue(bar->maximum());
    }
}

}  // namespace vantrell
