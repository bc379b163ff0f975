#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

#include "app/ControlIds.h"

namespace vantrell::test {

// Acts on the next modal window that opens, from inside its own event loop: the test presses
// a button, the window opens a box, the handler answers it. Polls every 10 ms for at most
// 30 s (a loaded machine may take long to open it); handled() says whether a modal window came.
//
// A box must not outlive the test's answer: one that the answer left open, and one that opens
// while the handler lives and that no handler takes, fails the test and is closed, instead of
// holding the test in its event loop for good. Answers that go through a display (keys sent to
// the window by the X server) take a moment to arrive, so there the box has 10 s to go; on the
// offscreen platform every answer arrives at once, and the box has a second.
class ModalHandler {
public:

    explicit ModalHandler(std::function<void(QWidget*)> action) : m_action(std::move(action)) {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_clock.elapsed() > 30000) {
                m_timer.stop();
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            // A box on the stack may reuse the address of the one before: mark each one.
            if (modal == nullptr || modal->property("testHandled").toBool()) {
                return;
            }
            modal->setProperty("testHandled", true);
            ++m_handled;
            m_answered = modal;
            ++m_acting;
            m_action(modal);
            --m_acting;
            m_answeredClock.start();
            if (m_once) {
                m_timer.stop();
            }
        });
        // A timer of its own: the one above does not fire again while its action runs, and a
        // box the action opened would wait there.
        m_watch.setInterval(100);
        QObject::connect(&m_watch, &QTimer::timeout, [this] { watch(); });
        m_clock.start();
        m_timer.start();
        m_watch.start();
    }
    // Keeps acting on every further modal window until destroyed.
    ModalHandler& repeat() {
        m_once = false;
        return *this;
    }
    int handled() const { return m_handled; }

private:
    void watch() {
        if (m_answered != nullptr && m_answered->isVisible() && m_acting == 0 &&
            m_answeredClock.elapsed() > answerTimeMs()) {
            fail(m_answered, "stayed open after the test answered it");
            m_answered = nullptr;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal->property("testHandled").toBool()) {
            m_unanswered = nullptr;
            return;
        }
        if (modal != m_unanswered) {
            m_unanswered = modal;
            m_unansweredClock.start();
        } else if (m_unansweredClock.elapsed() > answerTimeMs()) {
            modal->setProperty("testHandled", true);
            fail(modal, "opened and no handler answered it");
            m_unanswered = nullptr;
        }
    }
    static qint64 answerTimeMs() {
        return QGuiApplication::platformName() == "offscreen" ? 1000 : 10000;
    }
    static void fail(QWidget* box, const char* what) {
        QString text = box->windowTitle();
        if (auto* message = qobject_cast<QMessageBox*>(box)) {
            text += ": " + message->text();
        }
        ADD_FAILURE() << "the box \"" << text.toStdString() << "\" " << what << "; closed";
        if (auto* dialog = qobject_cast<QDialog*>(box)) {
            dialog->reject();
        } else {
            box->close();
        }
    }

    std::function<void(QWidget*)> m_action;
    QTimer m_timer;
    QTimer m_watch;
    QElapsedTimer m_clock;
    int m_handled = 0;
    bool m_once = true;
    int m_acting = 0;
    QPointer<QWidget> m_answered;
    QElapsedTimer m_answeredClock;
    QPointer<QWidget> m_unanswered;
    QElapsedTimer m_unansweredClock;
};

// What a message box showed, and the answer given to it.
struct BoxSeen {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
};

// Answers every message box with button, recording what each showed.
inline std::function<void(QWidget*)> answerBoxes(std::vector<BoxSeen>& seen,
                                                 QMessageBox::StandardButton button) {
    return [&seen, button](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            return;
        }
        seen.push_back({box->windowTitle(), box->text(), box->icon(), box->standardButtons()});
        QAbstractButton* answer = box->button(button);
        if (answer == nullptr) {
            answer = box->button(QMessageBox::Ok);
        }
        if (answer != nullptr) {
            answer->click();
        } else {
            box->reject();
        }
    };
}

// A dialog's control by its id (nullptr when it has none).
template <class T>
T* dialogControl(QWidget* dialog, DialogControlId id) {
    return dialog->findChild<T*>(dialogControlName(dialog->objectName(), id));
}

}  // namespace vantrell::test
