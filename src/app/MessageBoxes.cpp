#include "app/MessageBoxes.h"

#include <QMessageBox>

namespace vantrell {
namespace {

QMessageBox::StandardButton run(QWidget* parent, QMessageBox::Icon icon, const char* title,
                                const QString& text, QMessageBox::StandardButtons buttons) {
    QMessageBox box(icon, QString::fromUtf8(title), text, buttons, parent);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace

void showErrorBox(QWidget* parent, const QString& text) {
    run(parent, QMessageBox::NoIcon, "Error", text, QMessageBox::Ok);
}

void showFatalBox(QWidget* parent, const QString& text) {
    run(parent, QMessageBox::Critical, "Error", text, QMessageBox::Ok);
}

void showCannotInstallBox(QWidget* parent, const QString& text) {
    run(parent, QMessageBox::Critical, "Cannot install", text, QMessageBox::Ok);
}

bool askWarningBox(QWidget* parent, const QString& text) {
    return run(parent, QMessageBox::NoIcon, "Warning", text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace vantrell
