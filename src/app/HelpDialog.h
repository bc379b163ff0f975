#pragma once

#include <QDialog>
#include <QString>

namespace vantrell {

// The help: the help text in a read-only field, its user guide address a link that opens the
// guide, and a "Close" button that has the focus.
class HelpDialog : public QDialog {
public:
    HelpDialog(QWidget* owner, const QString& text, const QString& manualAddress = QString());

    // Runs the dialog modally.
    static void show(QWidget* owner, const QString& text, const QString& manualAddress);
};

}  // namespace vantrell
