/*
 * Operates windows of this same process from outside, through xdotool children, as a user's mouse
 * and keyboard would. Sent input arrives later and needs the Qt event loop, so the helpers keep
 * events running while they wait. A typical action goes in three steps: waitForInput lets the
 * window settle, xdo sends the input, and a poll watches for the effect. Pictures are taken from
 * the screen, so they show what is really displayed there.
 */
#include "Desktop.h"

#include <sys/wait.h>
#include <unistd.h>
#include <climits>

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QToolTip>
#include <QTreeWidget>
#include <QWindow>

#include "support/Netns.h"

namespace vantrell::test {

// Returns xdotool's exit status, 127 when it could not be executed, and -1 when fork fails, a
// signal ends it or it runs longer than 20 s.
int xdo(const std::vector<std::string>& args) {
    QApplication::processEvents();
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        static char program[] = "xdotool";
        argv.push_back(program);
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Leaves without the exit handlers and buffer flushes of the test process, of which this
        // child is a copy.
        _exit(127);
    }
    if (pid < 0) {
        return -1;
    }
    int status = 0;
    QElapsedTimer clock;
    clock.start();
    // A blocking wait would freeze the window that the input is meant for, so the child is polled
    // between rounds of events.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (clock.elapsed() > 20000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // The input reaches the window after xdotool has sent it.
    runEvents(150);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void clickAt(QPoint global) {
    // "mousemove --sync" would wait for ever when the pointer is already there.
    xdo({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
    // A click goes wherever the pointer is, so the move has to arrive first. After 5 s the click
    // is sent regardless.
    waitWithEvents([global] { return QCursor::pos() == global; }, 5000);
    xdo({"click", "1"});
}

void moveTo(QPoint global) {
    xdo({"mousemove", std::to_string(global.x()), std::to_string(global.y())});
    waitWithEvents([global] { return QCursor::pos() == global; }, 5000);
}

void drag(QPoint from, QPoint to) {
    moveTo(from);
    xdo({"mousedown", "1"});
    // In steps, as a hand moves: a jump straight to the end may not count as a drag.
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) {
        // Multiplying before dividing makes the last step land exactly on the target: from (0,0)
        // to (80,40) the stops are (10,5), (20,10) and so on up to (80,40).
        moveTo(from + (to - from) * i / steps);
    }
    xdo({"mouseup", "1"});
}

QString tooltipAt(QPoint global) {
    // The tooltip of the place before goes first: the pointer rests elsewhere a moment.
    QToolTip::hideText();
    // Starting one pixel off guarantees a real movement onto the place even if the pointer already
    // rested there.
    moveTo(global + QPoint(0, 1));
    runEvents(100);
    moveTo(global);
    if (!waitWithEvents([] { return QToolTip::isVisible() && !QToolTip::text().isEmpty(); },
                        2500)) {
        return QString();
    }
    QString text = QToolTip::text();
    QToolTip::hideText();
    return text;
}

bool waitForInput(const QWidget* window) {
    // No real window position equals this value, so the first look counts as a move and starts the
    // 200 ms of stillness.
    QPoint last(INT_MIN, INT_MIN);
    QElapsedTimer still;
    still.start();
    return waitWithEvents(
        [&] {
            QWindow* handle = window->windowHandle();
            if (!window->isVisible() || handle == nullptr || !handle->isExposed()) {
                still.restart();
                return false;
            }
            // The window manager may still move a window it has just mapped.
            QPoint now = window->mapToGlobal(QPoint(0, 0));
            if (now != last) {
                last = now;
                still.restart();
                return false;
            }
            // Only the active modal window must also hold the keyboard. Lacking it does not
            // restart the stillness clock, so the wait can end as soon as focus arrives.
            if (window == QApplication::activeModalWidget() && !hasKeyboard(window)) {
                return false;
            }
            return still.elapsed() >= 200;
        },
        10000);
}

// Clicks even when the window never became ready; the result reports that readiness, not whether
// the click had an effect.
bool click(const QWidget* widget) {
    bool ready = waitForInput(widget->window());
    clickAt(widget->mapToGlobal(widget->rect().center()));
    return ready;
}

bool clickRow(const QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (item == nullptr) {
        return false;
    }
    bool ready = waitForInput(list->window());
    QRect rect = list->visualItemRect(item);
    // The first column's text, clear of the row's picture.
    QPoint inside(rect.left() + std::min(40, rect.width() / 2), rect.center().y());
    clickAt(list->viewport()->mapToGlobal(inside));
    return ready;
}

bool focusField(QWidget* field) {
    auto focused = [field] { return field->hasFocus() && hasKeyboard(field->window()); };
    // A click may come before the window can take focus, so it is repeated, with up to 3 s for
    // each try.
    for (int attempt = 0; attempt < 3; ++attempt) {
        click(field);
        if (waitWithEvents(focused, 3000)) {
            return true;
        }
    }
    return false;
}

bool typeInto(QWidget* field, const std::string& text) {
    auto* edit = qobject_cast<QLineEdit*>(field);
    if (edit == nullptr) {
        // A composite field, such as an editable combo box, keeps its text in a child line edit.
        edit = field->findChild<QLineEdit*>();
    }
    if (edit == nullptr || !focusField(field)) {
        return false;
    }
    // Selects the old text so that typing replaces it.
    pressKeys("ctrl+a");
    typeText(text);
    QString wanted = QString::fromStdString(text);
    // The whole text must match, so a field that rejects or reformats characters yields false.
    return waitWithEvents([&] { return edit->text() == wanted; }, 5000);
}

void typeText(const std::string& text) {
    xdo({"type", "--delay", "30", text});
}

void pressKeys(const std::string& keys) {
    xdo({"key", "--delay", "30", keys});
}

bool hasKeyboard(const QWidget* window) {
    if (!window->isActiveWindow()) {
        return false;
    }
    // Qt may see the window active before the server sends it the keys.
    CommandResult focus = runCommand("xdotool getwindowfocus", 5);
    // The leading zero keeps stoull from throwing on empty output, which then reads as window 0.
    // Otherwise it changes nothing, as the base is ten: "0" + "4194311" is still 4194311.
    return focus.exitStatus == 0 &&
           std::stoull("0" + focus.output) == static_cast<unsigned long long>(window->winId());
}

bool pressKeysIn(QWidget* window, const std::string& keys) {
    if (!waitWithEvents([window] { return hasKeyboard(window); }, 5000)) {
        return false;
    }
    pressKeys(keys);
    return true;
}

void runEvents(int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QImage windowPicture(const QWidget* window) {
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return {};
    }
    QRect frame = window->frameGeometry();
    // Window 0 stands for the whole screen, so the picture includes the window manager's frame and
    // anything lying over the window.
    return screen->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height()).toImage();
}

bool savePicture(const QImage& picture, const std::string& name) {
    bool saved = picture.save(QString::fromStdString(VANTRELL_BINARY_DIR "/" + name), "PNG");
    QByteArray directory = qgetenv("VANTRELL_PICTURES");
    if (!directory.isEmpty()) {
        // The save stands left of && so that the second copy is written even when the first
        // failed; the result is true only if both succeeded.
        saved = picture.save(QString::fromLocal8Bit(directory) + "/" + QString::fromStdString(name),
                             "PNG") &&
                saved;
    }
    return saved;
}

bool saveScreen(const std::string& path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return false;
    }
    return screen->grabWindow(0).save(QString::fromStdString(path), "PNG");
}

}  // namespace vantrell::test
