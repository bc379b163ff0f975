#pragma once

#include <QDialog>
#include <QString>

namespace vantrell {

// The help: the help text in a read-only field and a "Close" button that has the focus.
class HelpDialog : public QDialog {
public:
    HelpDialog(QWidget* owner, const QString& text);

    // Runs the dialog modally.
    static void show(QWidget* owner, const QString& text);
};

}  // namespace vantrell
