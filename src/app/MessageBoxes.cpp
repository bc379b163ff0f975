#include "app/MessageBoxes.h"

#include <QEventLoop>
#include <QMessageBox>

namespace vantrell {
namespace {

QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon, const char* title,
                                const QString& text, QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) {
    QMessageBox box(icon, QString::fromUtf8(title), text, buttons, parent);
    if (defaultButton != QMessageBox::NoButton) {
        box.setDefaultButton(defaultButton);
    }
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void showErrorBox(QWidget* parent, const QString& text) {
    run(parent, QMessageBox::NoIcon, "Error", text, QMessageBox::Ok);
}

void showErrorBoxBeside(const QString& text) {
    // A modal box takes the keyboard whatever it is told; this one is alone in its program and
    // waits in a loop of its own instead.
    QMessageBox box(QMessageBox::NoIcon, "Error", text, QMessageBox::Ok);
    box.setWindowModality(Qt::NonModal);
    box.setAttribute(Qt::WA_ShowWithoutActivating);
    QEventLoop loop;
    // The finished signal comes however the box is closed, so Escape ends the loop as OK does.
    QObject::connect(&box, &QMessageBox::finished, &loop, &QEventLoop::quit);
    box.show();
    loop.exec();
}

void showFatalBox(QWidget* parent, const QString& text) {
    run(parent, QMessageBox::Critical, "Error", text, QMessageBox::Ok);
}

void showCannotInstallBox(QWidget* parent, const QString& text) {
    run(parent, QMessageBox::Critical, "Cannot install", text, QMessageBox::Ok);
}

// Escape gives No whichever answer is the default, as Qt takes the only No button for it.
bool askWarningBox(QWidget* parent, const QString& text, WarningDefault answer) {
    return run(parent, QMessageBox::NoIcon, "Warning", text, QMessageBox::Yes | QMessageBox::No,
               answer == WarningDefault::No ? QMessageBox::No : QMessageBox::Yes) ==
           QMessageBox::Yes;
}

ReuseAnswer askReuseBox(QWidget* parent, const QString& text) {
    QMessageBox::StandardButton answer =
        run(parent, QMessageBox::NoIcon, "Warning", text,
            QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        return ReuseAnswer::Yes;
    }
    return answer == QMessageBox::YesToAll ? ReuseAnswer::YesToAll : ReuseAnswer::No;
}

}  // namespace vantrell
