#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QString>
#include <QTimer>
#include <functional>

#include "app/ControlIds.h"

namespace vantrell::test {

// Acts on the next modal window that opens, from inside its own event loop: the test presses
// a button, the window opens a box, the handler answers it. Polls every 10 ms for at most
// 30 s (a loaded machine may take long to open it); handled() says whether a modal window came.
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
            m_action(modal);
            if (m_once) {
                m_timer.stop();
            }
        });
        m_clock.start();
        m_timer.start();
    }
    // Keeps acting on every further modal window until destroyed.
    ModalHandler& repeat() {
        m_once = false;
        return *this;
    }
    int handled() const { return m_handled; }

private:
    std::function<void(QWidget*)> m_action;
    QTimer m_timer;
    QElapsedTimer m_clock;
    int m_handled = 0;
    bool m_once = true;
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
